// What the audio panels compute without a widget: the command blocks they
// send, the rows of peak and loudness bars, the loudness groups and their
// statistics, the routing scenes and the loudness meters' stored set-up.
#pragma once

#include <stdint.h>

#include <array>
#include <vector>

#include <QString>

#include "mediacmd.h"

class QSettings;

namespace audiomodel {

// ---- Command blocks -------------------------------------------------------

// The form every block starts from: all zero, then marker, size, -1 after
// the size, in the three channel fields and in start and end, and
// 0x7FFFFFFF in the speed field.
void initCommand(MEDIACMD* cmd);
// The audio panel's form: the same with command 1 and value -1.
void initPanelCommand(MEDIACMD* cmd);

// Item 227: output's source mask.
void routingBlock(MEDIACMD* cmd, int output, uint32_t mask);
// Item 232 set blocks: the peak scale, and a loudness scale (meterMode 1
// EBU, 2 US) with its window, end field (range or whole mode code) and the
// loudness meter addressed (speed field).
void peakScaleBlock(MEDIACMD* cmd);
void loudnessScaleBlock(MEDIACMD* cmd, int meterMode, int window, int end, int meter);
// Item 232 get block of the poll.
void loudnessPollBlock(MEDIACMD* cmd);
// Item 228: the monitored pair.
void monitorPairBlock(MEDIACMD* cmd, int pair);

// ---- Level rows -------------------------------------------------------------

// Row of a peak level word (65536 full scale) in a column of height H: H
// for 0, else (H - 3) - trunc((H - 3) * (d - 56) / 41), d = trunc(20 log10 x).
int peakRow(int level, int height);

// Loudness mode codes: 0x100 EBU +9, 0x101 EBU +18, 0x200 US +9, 0x201 US +18
// (0 and 1: +9 and +18 with the standard of the US flag).
// Range of a code: 0 (+9), 1 (+18), -1 for a code that draws nothing.
int loudnessRange(int code);
// Bar top (source row) of a signed reading in LUFS on the code's scale in a
// column of height H: trunc(H - H * f + 3) with f = (B - m) / S. False when
// the reading lies outside the scale (louder than its top or quieter than
// its bottom): no bar.
bool loudnessBarTop(double lufs, int code, int height, int* top);
// Fraction of the column a reading fills (may lie outside 0..1).
double loudnessFraction(double lufs, int code);
// Title of the meter: "EBU Loudness +9 scale" etc., empty for other codes.
QString loudnessTitle(int code, bool us);

struct ScaleMark {
  int row;       // offset from the column top
  QString text;
  bool line;     // a line across the meter
  bool right;    // the text at the right edge
};
// The four peak marks "0", "-10", "-20", "-30".
std::vector<ScaleMark> peakMarks(int height);
// The four marks of a loudness code (none for other codes).
std::vector<ScaleMark> loudnessMarks(int code, int height);

// ---- Loudness groups ------------------------------------------------------

constexpr int kLoudnessMeters = 8;
// The engine's loudness answer while a group has no reading yet (devio's
// DEVIO_LOUD_NO_VALUE).
constexpr int kNoLoudness = -20000;
constexpr int kMaxChannels = 32;

// One loudness meter of the hardware layer over consecutive channels: the
// groups follow one another from channel 1; the first count of 0 ends them.
struct LoudnessGroup {
  int index;  // the meter's number, 0..7
  int first;  // its first channel, 0-based
  int count;  // 2, 6 or 8
};
// The groups whose first channel lies below channelCount.
std::vector<LoudnessGroup> loudnessGroups(const std::array<int, kLoudnessMeters>& counts, int channelCount);

// Readings of one group since its last reset, taken once per fetch.
class LoudnessStats {
public:
  void add(double lufs);
  void reset();
  bool empty() const { return m_count == 0; }
  double highest() const { return m_highest; }
  double average() const { return m_count ? m_sum / m_count : 0.0; }
  long count() const { return m_count; }

private:
  double m_highest = 0.0;
  double m_sum = 0.0;
  long m_count = 0;
};

// ---- Routing scenes -------------------------------------------------------

// Row 0 is "Default" (output o plays source o), rows 1..9 the stored scenes.
class AudioScenes {
public:
  static constexpr int kRows = 10;
  static constexpr int kOutputs = 32;

  AudioScenes();
  uint32_t mask(int scene, int output) const;
  void setMask(int scene, int output, uint32_t mask);
  void toggle(int scene, int output, int source, bool on);
  static uint32_t defaultMask(int output) { return output >= 0 && output < kOutputs ? 1u << output : 0u; }

  // Reads the group "scenes" (writing nine identity scenes first when it
  // holds none): the first nine groups in their listed order, 32 entries
  // each at most; further groups and entries are ignored. Answers the
  // number of scenes read. With writeDefaults false a group holding none
  // gives the same nine scenes without writing them, and *missing (when
  // given) tells whether that happened.
  int load(QSettings& settings, bool writeDefaults = true, bool* missing = nullptr);
  // Writes scene<s> (1..9) as 32 unsigned 64-bit numbers; nothing for 0.
  void save(QSettings& settings, int scene) const;

private:
  uint32_t m_table[kRows][kOutputs];
};

// ---- Loudness meter set-up in the configuration store --------------------

struct StoredChoice {
  const char* text;   // the entry shown
  const char* value;  // the text stored
};
extern const StoredChoice kLoudnessFormats[13];
extern const StoredChoice kLoudnessWindows[3];
// Channels a format value covers: contains "5.1" 6, else "7.1" 8, else
// "stereo" 2, else 0 (case-sensitive).
int loudnessChannelsOf(const QString& format);

// The configuration store key of the loudness meters' set-up.
extern const char* const kAudioMetersKey;
// "LoudnessMeterFormat<n>" / "LoudnessMeterMode<n>" of meter n (1..8);
// empty when absent.
QString storedMeterFormat(int n);
QString storedMeterMode(int n);
// Writes both texts of meter n (not saved yet).
bool storeMeter(int n, const QString& format, const QString& mode);
// Writes the store to its file.
bool saveMeterStore();

}  // namespace audiomodel
