// The loudness meter set-up dialog under QTest: what it selects from the
// shared store, what Accept writes there (read back with xmllint) and what
// Cancel leaves alone.
#include <gtest/gtest.h>

#include <stdio.h>

#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "audio_support.h"
#include "kv_ctrl_base/audio/audiomodel.h"
#include "kv_ctrl_base/audio/qloudnessmeterconfig.h"
#include "kvutil.h"

namespace {

// Collects the command's standard output by appending the bytes each fread returned. The exit
// status is dropped and a failed popen gives an empty string, so callers that want error text in
// the result add 2>&1 to the command.
std::string run(const std::string& cmd)
{
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Seeds one value under the AudioMeters key; call it before loadSettings, which is what brings the
// stored values into the combos.
void store(const char* name, const char* value)
{
  uint32_t len = 0;
  kvCFGValueString(KV_CFG_SHARED, audiomodel::kAudioMetersKey, name, const_cast<char*>(value), &len, 1);
}

TEST(LoudnessConfig, EmptyStoreShowsNoneAndMomentary)
{
  audiotest::app();
  // Declared before the dialog, so it is destroyed after it.
  audiotest::StoreScratch scratch;
  QLoudnessMeterConfig dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), "Loudness Meter Config");
  EXPECT_EQ(dialog.size(), QSize(275, 380));
  dialog.loadSettings();
  int counts[8];
  dialog.channelCounts(counts);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(dialog.formatCombo(i)->currentText(), "None");
    EXPECT_EQ(dialog.modeCombo(i)->currentText(), "Momentary");
    EXPECT_FALSE(dialog.modeCombo(i)->isEnabled());
    EXPECT_EQ(counts[i], 0);
    // Fatal, because the next line reads entry 5 of this list; 13 entries mean valid indices 0 to
    // 12.
    ASSERT_EQ(dialog.formatCombo(i)->count(), 13);
    EXPECT_EQ(dialog.formatCombo(i)->itemText(5), "5.1-DTS -  L R Ls Rs C Lfe");
  }
}

TEST(LoudnessConfig, StoredValuesAreSelectedExactly)
{
  audiotest::app();
  audiotest::StoreScratch scratch;
  // Stored names count meters from 1 while the combos count from 0, so LoudnessMeterFormat1 shows
  // up in formatCombo(0).
  store("LoudnessMeterFormat1", "7.1-dolby");
  store("LoudnessMeterMode1", "short-term");
  store("LoudnessMeterFormat2", "mono");      // not an entry
  store("LoudnessMeterFormat3", "Stereo1");   // case differs
  store("LoudnessMeterMode3", "integrated");
  QLoudnessMeterConfig dialog(nullptr);
  dialog.loadSettings();
  EXPECT_EQ(dialog.formatCombo(0)->currentData().toString(), "7.1-dolby");
  EXPECT_EQ(dialog.modeCombo(0)->currentText(), "Short-Term");
  EXPECT_TRUE(dialog.modeCombo(0)->isEnabled());
  EXPECT_EQ(dialog.formatCombo(1)->currentText(), "None");
  EXPECT_EQ(dialog.formatCombo(2)->currentText(), "None");
  EXPECT_FALSE(dialog.modeCombo(2)->isEnabled());
  // The stored mode is selected even though the format was rejected and the combo is disabled.
  EXPECT_EQ(dialog.modeCombo(2)->currentText(), "Integrated");
  // Choosing a format enables its mode; "None" disables it again.
  dialog.formatCombo(2)->setCurrentIndex(6);
  EXPECT_TRUE(dialog.modeCombo(2)->isEnabled());
  dialog.formatCombo(2)->setCurrentIndex(0);
  EXPECT_FALSE(dialog.modeCombo(2)->isEnabled());
}

TEST(LoudnessConfig, AcceptWritesTheStoreAndCancelNothing)
{
  if (!audiotest::haveTool("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  audiotest::app();
  audiotest::StoreScratch scratch;
  QLoudnessMeterConfig dialog(nullptr);
  dialog.loadSettings();
  // Rows of the format list, one per meter. Meter 4 gets row 0, "None", so a disabled mode combo
  // is covered as well.
  const int formats[8] = {12, 11, 5, 0, 1, 9, 6, 7};
  for (int i = 0; i < 8; ++i) {
    dialog.formatCombo(i)->setCurrentIndex(formats[i]);
    dialog.modeCombo(i)->setCurrentIndex(i % 3);
  }
  // The spy must be connected before the click, or it would miss the signal.
  QSignalSpy accepted(&dialog, &QDialog::accepted);
  dialog.show();
  QTest::mouseClick(dialog.acceptButton(), Qt::LeftButton);
  EXPECT_EQ(accepted.count(), 1);
  EXPECT_EQ(dialog.result(), 1);
  EXPECT_FALSE(dialog.isVisible());
  int counts[8];
  dialog.channelCounts(counts);
  // Channels per chosen row: meter 3 has row 5, the 5.1-DTS entry, hence 6, and meter 4 has
  // "None", hence 0.
  const int want[8] = {2, 8, 6, 0, 6, 8, 2, 8};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(counts[i], want[i]) << i;

  const std::string file = scratch.dir + "/config.xml";
  const char* modes[3] = {"momentary", "short-term", "integrated"};
  for (int n = 1; n <= 8; ++n) {
    // The combo rows and kLoudnessFormats share one order, so the row picked above also finds the
    // expected stored text.
    const std::string f = audiomodel::kLoudnessFormats[formats[n - 1]].value;
    const std::string q = "xmllint --xpath 'string(//*[@name=\"AudioMeters\"]/*[@name=\"LoudnessMeterFormat" +
                          std::to_string(n) + "\"]/@value)' '" + file + "' 2>&1";
    EXPECT_EQ(run(q), f + "\n") << n;
    const std::string m = "xmllint --xpath 'string(//*[@name=\"AudioMeters\"]/*[@name=\"LoudnessMeterMode" +
                          std::to_string(n) + "\"]/@value)' '" + file + "' 2>&1";
    // Same cycle as i % 3 above: meter 5 gives (5 - 1) % 3 = 1, "short-term". The newline is
    // xmllint's own.
    EXPECT_EQ(run(m), std::string(modes[(n - 1) % 3]) + "\n") << n;
  }

  // Cancel after changes: the file and the counts stay as they were.
  const std::string before = run("cat '" + file + "'");
  dialog.loadSettings();
  dialog.formatCombo(0)->setCurrentIndex(3);
  dialog.show();
  QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
  // Saving explicitly would bring a change that Cancel had left in the store out to the file,
  // where the comparison sees it.
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  EXPECT_EQ(run("cat '" + file + "'"), before);
  dialog.channelCounts(counts);
  EXPECT_EQ(counts[0], 2);
  dialog.loadSettings();
  // Reloading replaces the abandoned row 3 with the accepted row 12, whose value is "stereo2".
  EXPECT_EQ(dialog.formatCombo(0)->currentData().toString(), "stereo2");
}

}  // namespace
