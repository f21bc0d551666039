// What the audio tests compare the meters with and how they read the meters'
// pixels: sox's levels and ffmpeg's ebur128 of a sound file, its samples,
// and the rows of a peak column's bar top and hold mark.
#pragma once

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QRect>

#include "kv_ctrl_base/audio/audiomodel.h"
#include "toolrun.h"

namespace audiotest {

// The samples of a raw file of 16-bit little-endian words.
inline std::vector<int16_t> readSamples(const std::string& path)
{
  const std::string b = lumrixtest::slurp(path);
  std::vector<int16_t> s(b.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = (int16_t)((uint8_t)b[2 * i] | ((uint8_t)b[2 * i + 1] << 8));
  return s;
}

// The samples of a WAV file as 16-bit integers, through sox (a raw copy is
// left in `dir`).
inline std::vector<int16_t> samplesOf(const std::string& wav, const std::string& dir)
{
  const std::string raw = dir + "/samples.raw";
  if (system(("sox '" + wav + "' -t raw -e signed-integer -b 16 -L '" + raw + "'").c_str()) != 0) return {};
  return readSamples(raw);
}

// sox stats's RMS and peak level of a file, in dB (NAN where it has none).
struct SoxLevels {
  double rmsDb = NAN, pkDb = NAN;
  std::string stats;  // sox's words, for a failure's message
};
inline SoxLevels soxLevels(const std::string& wav)
{
  SoxLevels l;
  l.stats = lumrixtest::runBytes("sox '" + wav + "' -n stats 2>&1");
  for (const std::string key : {"RMS lev dB", "Pk lev dB"}) {
    const size_t at = l.stats.find(key);
    if (at != std::string::npos) (key[0] == 'R' ? l.rmsDb : l.pkDb) = atof(l.stats.c_str() + at + key.size());
  }
  return l;
}

// ffmpeg's ebur128 of a file: the integrated loudness of its summary and
// its last momentary and short-term readings.
struct Ebur128 {
  double integrated = 0, momentary = 0, shortTerm = 0;
  bool ok = false;
};
inline Ebur128 ebur128Of(const std::string& file)
{
  Ebur128 r;
  const std::string out =
      lumrixtest::runBytes("ffmpeg -nostdin -hide_banner -i '" + file + "' -af ebur128 -f null - 2>&1");
  size_t pos = 0, last = std::string::npos;
  while ((pos = out.find(" M:", pos)) != std::string::npos) last = pos++;
  if (last != std::string::npos) sscanf(out.c_str() + last, " M: %lf S: %lf", &r.momentary, &r.shortTerm);
  const size_t summary = out.rfind("Integrated loudness:");
  if (summary == std::string::npos) return r;
  const size_t i = out.find("I:", summary);
  r.ok = i != std::string::npos && sscanf(out.c_str() + i, "I: %lf", &r.integrated) == 1 && last != std::string::npos;
  return r;
}

// The row of a peak column of the meters that a level in dBFS reaches.
inline int peakRowOf(const QRect& col, double db)
{
  return col.top() + audiomodel::peakRow((int)lround(65536 * pow(10, db / 20)), col.height()) + 4;
}

// The first row of the hold mark's green and the top row of the bar below
// it, in the middle of a meter column (-1 where there is none).
struct MeterMarks {
  int barTop = -1, holdRow = -1;
};
inline MeterMarks meterMarks(const QImage& img, const QRect& col)
{
  MeterMarks m;
  const int x = col.left() + col.width() / 2;
  for (int y = col.top(); y <= col.bottom(); ++y) {
    const QColor p = img.pixelColor(x, y);
    if (p.red() > 200 && p.green() > 200 && p.blue() > 200) continue;  // the scale's lines
    if (p.red() < 30 && p.green() < 30 && p.blue() < 30) continue;
    if (m.holdRow < 0 && p.green() > 200 && p.red() < 40 && p.blue() < 40) {
      m.holdRow = y;
      continue;
    }
    if (m.barTop < 0 && y > m.holdRow + 1) m.barTop = y;
  }
  return m;
}

}  // namespace audiotest
