// Comparisons of uncompressed frames a host took from the transport
// library with ffmpeg's decode of the same stream: pictures by PSNR, sound
// sample by sample.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <string>
#include <vector>

#include "toolrun.h"
#include "wholeaccess.h"

// ffmpeg's decode of `path`: raw pictures in `pixFmt`, and the sound of
// its sound stream `stream` as 16-bit stereo at 48 kHz (empty when ffmpeg
// fails).
inline std::vector<uint8_t> DecodedPictures(const std::string& path, const char* pixFmt)
{
  const std::string b = lumrixtest::runBytes("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v:0 -pix_fmt " +
                                             pixFmt + " -f rawvideo -");
  return std::vector<uint8_t>(b.begin(), b.end());
}
inline std::vector<int16_t> DecodedSound(const std::string& path, int stream = 0)
{
  const std::string b = lumrixtest::runBytes("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:" +
                                             std::to_string(stream) + " -ac 2 -ar 48000 -f s16le -");
  std::vector<int16_t> s(b.size() / 2);
  if (!s.empty()) memcpy(s.data(), b.data(), s.size() * 2);  // no sound: no copy from a null buffer
  return s;
}

inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
  const double sse = double(lumrixtest::squaredError8(a, b, n));
  return sse == 0 ? 99.0 : 10.0 * log10(255.0 * 255.0 * double(n) / sse);
}

// The picture of `ref` (pictures of `size` bytes) closest to `pic`, and its PSNR.
inline size_t Closest(const std::vector<uint8_t>& ref, const uint8_t* pic, size_t size, double* psnr)
{
  size_t best = 0;
  *psnr = -1;
  for (size_t i = 0; (i + 1) * size <= ref.size(); ++i) {
    const double p = Psnr(ref.data() + i * size, pic, size);
    if (p > *psnr) {
      *psnr = p;
      best = i;
    }
  }
  return best;
}

// Where the first `count` values of `run` start in `ref` (stereo sample
// boundaries, within 1 LSB); -1 when nowhere.
inline long SoundStart(const std::vector<int16_t>& ref, const std::vector<int16_t>& run, size_t count)
{
  if (run.size() < count) return -1;
  for (size_t o = 0; o + count <= ref.size(); o += 2) {
    bool same = true;
    for (size_t i = 0; i < count && same; ++i) same = abs(ref[o + i] - run[i]) <= 1;
    if (same) return long(o);
  }
  return -1;
}

// The first stream start time ffprobe gives for `selector` (v:0, a:0).
inline double StartTime(const std::string& path, const char* selector)
{
  return atof(lumrixtest::run("ffprobe -v error -select_streams " + std::string(selector) +
                              " -show_entries stream=start_time -of csv=p=0 '" + path + "'")
                  .c_str());
}

// Every sample of `run` from sample frame `from` on, for `count` frames,
// within `tolerance` LSB (1 unless given) of `ref` shifted by `shift`
// sample frames; the first differing sample frame, or -1.
inline long FirstSoundDifference(const std::vector<int16_t>& ref, const std::vector<int16_t>& run, long shift,
                                 size_t from, size_t count, int tolerance = 1)
{
  for (size_t i = from * 2; i < (from + count) * 2; ++i) {
    const long r = long(i) + shift * 2;
    if (i >= run.size() || r < 0 || size_t(r) >= ref.size()) return long(i / 2);
    if (abs(run[i] - ref[size_t(r)]) > tolerance) return long(i / 2);
  }
  return -1;
}

// Channels 2 `pair` and 2 `pair` + 1 of sound stream `stream` of `path` as
// ffmpeg decodes it, as 16-bit stereo (empty when ffmpeg fails or the
// stream has no such pair).
inline std::vector<int16_t> DecodedPair(const std::string& path, int stream, int pair)
{
  const std::string a = "a:" + std::to_string(stream);
  const int channels = atoi(lumrixtest::run("ffprobe -v error -select_streams " + a +
                                            " -show_entries stream=channels -of csv=p=0 '" + path + "'")
                                .c_str());
  if (channels < 2 * pair + 2) return {};
  const std::string b = lumrixtest::runBytes("ffmpeg -nostdin -v error -i '" + path + "' -map 0:" + a + " -f s16le -");
  const size_t frames = b.size() / (2 * size_t(channels));
  std::vector<int16_t> all(frames * size_t(channels)), s(frames * 2);
  if (!all.empty()) memcpy(all.data(), b.data(), all.size() * 2);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < 2; ++c) s[2 * i + size_t(c)] = all[i * size_t(channels) + size_t(2 * pair + c)];
  return s;
}
