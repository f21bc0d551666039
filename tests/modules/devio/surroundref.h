// Surround sound for the boards' loudness tests: a 5.1 or 7.1 signal made by
// ffmpeg (a tone of its own on each channel, a loud LFE that must not count)
// as 16-bit samples, ffmpeg's ebur128 reading of it, and the signal cut into
// the stereo pairs of one 25 fps video frame each, as the engine hands pairs
// to a sound board.
#pragma once

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace surroundref {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrameSamples = kRate / 25;

struct Surround {
  int channels = 0;
  std::vector<int16_t> pcm;  // interleaved
  double integrated = NAN;   // ffmpeg's ebur128 summary, LUFS
  double truePeak = NAN;     // dBTP
};

inline bool haveFfmpeg() { return system("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0; }

inline std::string output(const std::string& cmd)
{
  std::string text;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  pclose(p);
  return text;
}

// `channels` 6 (ffmpeg's "5.1") or 8 ("7.1"), `seconds` long, in `dir`.
inline Surround make(const std::string& dir, int channels, int seconds)
{
  Surround s;
  s.channels = channels;
  const char* layout = channels == 8 ? "7.1" : "5.1";
  const int tones[8] = {440, 660, 880, 60, 1200, 2500, 3100, 700};
  const int gains[8] = {-8, -10, -14, 0, -16, -20, -18, -22};
  std::string graph;
  for (int c = 0; c < channels; ++c)
    graph += "sine=f=" + std::to_string(tones[c]) + ":sample_rate=48000:d=" + std::to_string(seconds) +
             ",volume=" + std::to_string(gains[c]) + "dB[c" + std::to_string(c) + "];";
  for (int c = 0; c < channels; ++c) graph += "[c" + std::to_string(c) + "]";
  graph += "join=inputs=" + std::to_string(channels) + ":channel_layout=" + layout;
  const std::string raw = dir + "/surround" + std::to_string(channels) + ".raw";
  if (system(("ffmpeg -hide_banner -nostats -loglevel error -y -filter_complex \"" + graph + "\" -f s16le '" + raw +
              "'").c_str()) != 0)
    return s;
  FILE* f = fopen(raw.c_str(), "rb");
  if (!f) return s;
  int16_t buf[4096];
  size_t n;
  while ((n = fread(buf, sizeof(int16_t), 4096, f)) > 0) s.pcm.insert(s.pcm.end(), buf, buf + n);
  fclose(f);
  const std::string text = output("ffmpeg -hide_banner -nostats -f s16le -ar 48000 -ac " + std::to_string(channels) +
                                  " -i '" + raw + "' -af aformat=channel_layouts=" + layout +
                                  ",ebur128=peak=true -f null - 2>&1");
  const size_t summary = text.find("Summary:");
  if (summary == std::string::npos) return s;
  const size_t i = text.find("I:", summary), p = text.find("Peak:", summary);
  if (i != std::string::npos) s.integrated = strtod(text.c_str() + i + 2, nullptr);
  if (p != std::string::npos) s.truePeak = strtod(text.c_str() + p + 5, nullptr);
  return s;
}

// Pair `pair` of video frame `frame`: kFrameSamples stereo samples (fewer at
// the end), empty past the signal's end.
inline std::vector<int16_t> pairOf(const Surround& s, int frame, int pair)
{
  std::vector<int16_t> out;
  const size_t total = s.pcm.size() / (size_t)s.channels;
  for (size_t i = (size_t)frame * kFrameSamples; i < total && i < (size_t)(frame + 1) * kFrameSamples; ++i) {
    out.push_back(s.pcm[i * (size_t)s.channels + (size_t)pair * 2]);
    out.push_back(s.pcm[i * (size_t)s.channels + (size_t)pair * 2 + 1]);
  }
  return out;
}

inline int frames(const Surround& s)
{
  const size_t total = s.pcm.size() / (size_t)s.channels;
  return (int)((total + kFrameSamples - 1) / kFrameSamples);
}

} // namespace surroundref
