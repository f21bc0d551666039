/*
 * Fills the engine's command blocks, turns audio levels into pixel rows, and loads and stores
 * routing masks and loudness set-up, all without a widget. Each block builder resets the caller's
 * struct to a base form and then overwrites the fields its request uses, so the reset has to come
 * first. Bars and scale marks are rounded to rows in the same way, which keeps a mark level with
 * the reading it names. AudioScenes keeps its source masks in memory and moves them to and from
 * QSettings, while the meter texts go through the kvCFG store and need a separate save call.
 */
#include "audiomodel.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include <QSettings>
#include <QStringList>

#include "kvutil.h"

namespace audiomodel {

// ---- Command blocks -------------------------------------------------------

void initCommand(MEDIACMD* cmd)
{
  memset(cmd, 0, sizeof *cmd);
  cmd->marker = MEDIACMD_MARKER;
  cmd->size = sizeof *cmd;
  cmd->channel = -1;
  cmd->speed = 0x7FFFFFFF;
  cmd->videoMask = cmd->audioMask = cmd->dataMask = 0xFFFFFFFFu;
  cmd->start = cmd->end = -1;
}

void initPanelCommand(MEDIACMD* cmd)
{
  initCommand(cmd);
  cmd->command = 1;
  cmd->value = -1;
}

void routingBlock(MEDIACMD* cmd, int output, uint32_t mask)
{
  initCommand(cmd);
  cmd->command = MCMD_SET_ITEM;
  cmd->flags = 0x12140;
  // The output's index travels in audioMask; the source mask itself goes in value, where bit 31
  // makes the number negative without being lost.
  cmd->audioMask = (uint32_t)output;
  cmd->item = 227;
  cmd->value = (int32_t)mask;
}

void peakScaleBlock(MEDIACMD* cmd)
{
  initPanelCommand(cmd);
  cmd->command = MCMD_SET_ITEM;
  cmd->item = 232;
  cmd->flags = 0x10040;
  // Shares item 232 with the loudness blocks and differs in flags, in this 0, and in start, end
  // and speed, which keep their base form.
  cmd->value = 0;
}

void loudnessScaleBlock(MEDIACMD* cmd, int meterMode, int window, int end, int meter)
{
  initPanelCommand(cmd);
  cmd->command = MCMD_SET_ITEM;
  cmd->item = 232;
  cmd->flags = 0x10550;
  cmd->value = meterMode;
  // In this block start, end and speed carry the window, the range or mode code and the meter's
  // number, not positions or a rate.
  cmd->start = window;
  cmd->end = end;
  cmd->speed = meter;
}

void loudnessPollBlock(MEDIACMD* cmd)
{
  initPanelCommand(cmd);
  cmd->command = MCMD_GET_ITEM;
  cmd->item = 232;
  cmd->flags = 0x10550;
  cmd->speed = 0;
}

void monitorPairBlock(MEDIACMD* cmd, int pair)
{
  initPanelCommand(cmd);
  cmd->command = MCMD_SET_ITEM;
  cmd->item = 228;
  cmd->flags = 0x10040;
  cmd->value = pair;
}

// ---- Level rows -------------------------------------------------------------

int peakRow(int level, int height)
{
  // The logarithm has no finite value at 0, so silence and negative levels go straight to the
  // bottom.
  if (level <= 0) return height;
  // Whole decibels: 65536 gives 96, so at height 200 the row is 197 - trunc(197 * 40 / 41) = 5.
  // Below 56 the term turns negative and the row lies past the column: level 1 gives 466.
  const int d = (int)(20.0 * log10((double)level));
  return (height - 3) - (int)((double)(height - 3) * (d - 56) / 41.0);
}

int loudnessRange(int code)
{
  switch (code) {
  case 0: case 0x100: case 0x200: return 0;
  case 1: case 0x101: case 0x201: return 1;
  default: return -1;
  }
}

double loudnessFraction(double lufs, int code)
{
  const int range = loudnessRange(code);
  if (range < 0) return -1.0;
  // The scales run from -41 to -14 (27 wide) and from -59 to -5 (54 wide), so -23 fills 18/27 or
  // 36/54, two thirds on both. A reading under the bottom is negative as well, so a result of -1
  // alone does not prove an unknown code.
  const double bottom = range ? 59.0 : 41.0, span = range ? 54.0 : 27.0;
  return (bottom + lufs) / span;
}

bool loudnessBarTop(double lufs, int code, int height, int* top)
{
  if (loudnessRange(code) < 0 || height <= 0) return false;
  const double f = loudnessFraction(lufs, code);
  // On the same rows as the scale's marks: the reference mark lies at
  // trunc(H * (1 - f)) of its fraction.
  const int t = (int)(height * (1.0 - f));
  // The ends themselves draw nothing: on the +9 scale -14 gives row 0 and -41 gives height. At
  // height 200 a reading of -23 gives row 66. On false, top is left untouched.
  if (t <= 0 || t >= height) return false;
  if (top) *top = t;
  return true;
}

QString loudnessTitle(int code, bool us)
{
  // The us flag decides only for codes below 0x200; the 0x200 codes are titled US whatever it
  // says.
  switch (code) {
  case 0: case 0x100: return us ? QStringLiteral("US Loudness +9 scale") : QStringLiteral("EBU Loudness +9 scale");
  case 1: case 0x101: return us ? QStringLiteral("US Loudness +18 scale") : QStringLiteral("EBU Loudness +18 scale");
  case 0x200: return QStringLiteral("US Loudness +9 scale");
  case 0x201: return QStringLiteral("US Loudness +18 scale");
  default: return QString();
  }
}

std::vector<ScaleMark> peakMarks(int height)
{
  // Levels about 10 dB apart, which peakRow truncates to 96, 86, 76 and 66; at height 200 the
  // marks land on rows 9, 57, 105 and 153.
  static const struct {
    int level;
    const char* text;
  } kMarks[] = {{65536, "0"}, {20723, "-10"}, {6552, "-20"}, {2070, "-30"}};
  std::vector<ScaleMark> marks;
  // Bars start four rows below their level's row; the marks go with them.
  for (const auto& m : kMarks) marks.push_back({peakRow(m.level, height) + 4, QString::fromLatin1(m.text), true, false});
  return marks;
}

std::vector<ScaleMark> loudnessMarks(int code, int height)
{
  // num/den is the fraction loudnessFraction gives for the reference: -23 on the scale from -41 is
  // 18/27, -24 is 17/27. Codes 0 and 1 are not listed, so they get no marks although they have a
  // range.
  static const struct {
    int code;
    const char *top, *reference;
    int num, den;
    const char *unit, *bottom;
  } kScales[] = {
      {0x100, "-14", "-23", 18, 27, "LUFS", "-41"},
      {0x101, "-5", "-23", 36, 54, "LUFS", "-59"},
      {0x200, "-14", "-24", 17, 27, "LKFS", "-41"},
      {0x201, "-5", "-24", 35, 54, "LKFS", "-59"},
  };
  std::vector<ScaleMark> marks;
  for (const auto& s : kScales) {
    if (s.code != code) continue;
    const int ref = (int)(height * (1.0 - (double)s.num / s.den));
    marks.push_back({0, QString::fromLatin1(s.top), false, false});
    // Number and unit share one row, the number with the line and the unit at the right edge; for
    // 0x100 at height 200 that is row 66, where a bar of -23 starts too.
    marks.push_back({ref, QString::fromLatin1(s.reference), true, false});
    marks.push_back({ref, QString::fromLatin1(s.unit), false, true});
    marks.push_back({height, QString::fromLatin1(s.bottom), false, false});
  }
  return marks;
}

// ---- Loudness groups ------------------------------------------------------

std::vector<LoudnessGroup> loudnessGroups(const std::array<int, kLoudnessMeters>& counts, int channelCount)
{
  std::vector<LoudnessGroup> groups;
  int first = 0;
  for (int i = 0; i < kLoudnessMeters; ++i) {
    const int n = counts[(size_t)i];
    // Counts of 6, 2 and 0 with 16 channels give meter 0 channels 0 to 5 and meter 1 channels 6
    // and 7. A group that starts below channelCount keeps its whole count, even if its last
    // channels lie beyond it.
    if (n <= 0 || first >= channelCount || first >= kMaxChannels) break;
    groups.push_back({i, first, n});
    first += n;
  }
  return groups;
}

void LoudnessStats::add(double lufs)
{
  // The first reading is taken as it is: m_highest starts at 0, which negative loudness readings
  // would never exceed.
  if (m_count == 0 || lufs > m_highest) m_highest = lufs;
  m_sum += lufs;
  ++m_count;
}

void LoudnessStats::reset() { *this = LoudnessStats(); }

// ---- Routing scenes -------------------------------------------------------

namespace {

// Text before a trailing number, then the number: "scene2" before "scene10".
bool numberOrder(const QString& a, const QString& b)
{
  auto split = [](const QString& s, QString* head) {
    int i = s.size();
    while (i > 0 && s[i - 1].isDigit()) --i;
    *head = s.left(i);
    bool ok = false;
    // 18 digits fit in 64 bits, so a long number cannot overflow; a name without a number counts
    // as 0.
    const qulonglong n = s.mid(i).left(18).toULongLong(&ok);
    return ok ? n : 0ull;
  };
  QString ha, hb;
  const qulonglong na = split(a, &ha), nb = split(b, &hb);
  if (ha != hb) return ha < hb;
  if (na != nb) return na < nb;
  // Equal text and number, as in scene2 and scene02, are settled by plain text so that the order
  // stays definite.
  return a < b;
}

}  // namespace

AudioScenes::AudioScenes() { memset(m_table, 0, sizeof m_table); }

uint32_t AudioScenes::mask(int scene, int output) const
{
  if (scene < 0 || scene >= kRows || output < 0 || output >= kOutputs) return 0;
  return m_table[scene][output];
}

void AudioScenes::setMask(int scene, int output, uint32_t mask)
{
  if (scene < 0 || scene >= kRows || output < 0 || output >= kOutputs) return;
  m_table[scene][output] = mask;
}

void AudioScenes::toggle(int scene, int output, int source, bool on)
{
  // Checked before the shift, which is undefined for 32 and above; mask and setMask check scene
  // and output themselves.
  if (source < 0 || source >= kOutputs) return;
  const uint32_t m = 1u << source;
  const uint32_t old = mask(scene, output);
  setMask(scene, output, on ? (old | m) : (old & ~m));
}

int AudioScenes::load(QSettings& settings, bool writeDefaults, bool* missing)
{
  settings.beginGroup(QStringLiteral("scenes"));
  // Lists sub-groups only: a plain key in the same group, such as last_scene, takes no row.
  QStringList groups = settings.childGroups();
  if (missing) *missing = groups.isEmpty();
  if (groups.isEmpty() && !writeDefaults) {
    // What the writes below would read back.
    for (int n = 1; n < kRows; ++n)
      for (int i = 0; i < kOutputs; ++i) m_table[n][i] = defaultMask(i);
    // Needed on this early way out too, or the caller's next key would be looked up inside
    // "scenes".
    settings.endGroup();
    return kRows - 1;
  }
  if (groups.isEmpty()) {
    for (int n = 1; n < kRows; ++n) {
      const QString name = QStringLiteral("scene%1").arg(n);
      settings.beginWriteArray(name, kOutputs);
      for (int i = 0; i < kOutputs; ++i) {
        settings.setArrayIndex(i);
        // The key inside the array repeats the array's name, so the first output is stored as
        // scenes/scene1/1/scene1; the read below expects the same form.
        settings.setValue(name, (qulonglong)defaultMask(i));
      }
      settings.endArray();
    }
    groups = settings.childGroups();
  }
  // scene10 sorts before scene2 as text: number order keeps scene1..scene9
  // in their rows whatever else the group holds.
  std::stable_sort(groups.begin(), groups.end(), numberOrder);
  int k = 0;
  // The row follows from the place in the sorted list, starting at row 1; a tenth group would have
  // no row.
  for (; k < groups.size() && k + 1 < kRows; ++k) {
    const QString& name = groups[k];
    const int size = settings.beginReadArray(name);
    for (int i = 0; i < size && i < kOutputs; ++i) {
      settings.setArrayIndex(i);
      // An entry missing within the stored size falls back to the identity; outputs past that size
      // keep what the table held.
      const qulonglong v = settings.value(name, (qulonglong)defaultMask(i)).toULongLong();
      m_table[k + 1][i] = (uint32_t)(v & 0xFFFFFFFFull);
    }
    settings.endArray();
  }
  settings.endGroup();
  return k;
}

void AudioScenes::save(QSettings& settings, int scene) const
{
  // Row 0 is refused because "Default" is the built-in identity and is not stored.
  if (scene <= 0 || scene >= kRows) return;
  const QString name = QStringLiteral("scene%1").arg(scene);
  settings.beginGroup(QStringLiteral("scenes"));
  settings.beginWriteArray(name, kOutputs);
  for (int i = 0; i < kOutputs; ++i) {
    settings.setArrayIndex(i);
    settings.setValue(name, (qulonglong)m_table[scene][i]);
  }
  settings.endArray();
  settings.endGroup();
}

// ---- Loudness meter set-up ------------------------------------------------

const StoredChoice kLoudnessFormats[13] = {
    {"None", "none"},
    {"5.1 Surround", "5.1"},
    {"5.1-Protools - L C R Ls Rs Lfe", "5.1-protools"},
    {"5.1-Smpte - L R C lfe Ls Rs", "5.1-smpte"},
    {"5.1-AAC - C L R Ls Rs Lfe", "5.1-aac"},
    {"5.1-DTS -  L R Ls Rs C Lfe", "5.1-dts"},
    {"Stereo Pair 1", "stereo1"},
    {"7.1 Surround", "7.1"},
    {"7.1-Protools - L C R Lss Rss Lsr Rsr Lfe", "7.1-protools"},
    {"7.1-Smpte - L R C Lfe Lss Rss Lsr Rsr", "7.1-smpte"},
    {"7.1-EXT - L R C Lfe Lsr Rsr Lss Rss", "7.1-ext"},
    {"7.1-Dolby - L C R Ls Rs Lfes Bsl Bsr", "7.1-dolby"},
    {"Stereo Pair 2", "stereo2"},
};

const StoredChoice kLoudnessWindows[3] = {
    {"Momentary", "momentary"},
    {"Short-Term", "short-term"},
    {"Integrated", "integrated"},
};

int loudnessChannelsOf(const QString& format)
{
  // Meant for the stored value, not the label: "stereo1" gives 2, while the label "Stereo Pair 1"
  // gives 0 for its capital S.
  if (format.contains(QLatin1String("5.1"))) return 6;
  if (format.contains(QLatin1String("7.1"))) return 8;
  if (format.contains(QLatin1String("stereo"))) return 2;
  return 0;
}

const char* const kAudioMetersKey = "XJQ\\Advanced\\AudioMeters";

namespace {

QString storedText(const char* prefix, int n)
{
  char name[48];
  snprintf(name, sizeof name, "%s%d", prefix, n);
  char buf[260] = {};
  uint32_t len = sizeof buf;
  if (kvCFGValueString(KV_CFG_SHARED, kAudioMetersKey, name, buf, &len, 0) != 0) return QString();
  return QString::fromUtf8(buf);
}

bool storeText(const char* prefix, int n, const QString& text)
{
  char name[48];
  snprintf(name, sizeof name, "%s%d", prefix, n);
  QByteArray utf8 = text.toUtf8();
  uint32_t len = (uint32_t)utf8.size();
  // An empty text is stored as such (a length of 0 means "up to the NUL").
  return kvCFGValueString(KV_CFG_SHARED, kAudioMetersKey, name, utf8.data(), &len, 1) == 0;
}

}  // namespace

QString storedMeterFormat(int n) { return storedText("LoudnessMeterFormat", n); }
QString storedMeterMode(int n) { return storedText("LoudnessMeterMode", n); }

bool storeMeter(int n, const QString& format, const QString& mode)
{
  // Both writes are made before the results are joined, so a failed format does not keep the mode
  // from being written; false can mean that one of them succeeded.
  const bool a = storeText("LoudnessMeterFormat", n, format);
  const bool b = storeText("LoudnessMeterMode", n, mode);
  return a && b;
}

bool saveMeterStore() { return kvCFGSave(KV_CFG_SHARED, nullptr, 0) == 0; }

}  // namespace audiomodel
