// ffmpeg's decode of a file's sound as the readers lay it against the
// pictures, for the tests that compare a reader's sound with ffmpeg's.
#pragma once

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "packet_md5.h"
#include "plugin_test_util.h"

namespace pt {

// The first sound stream decoded to 16-bit samples of `channels` (s16le);
// empty when ffmpeg fails.
inline std::vector<uint8_t> ffmpegS16le(const std::string& file, int channels = 2)
{
  std::vector<uint8_t> out;
  if (run("ffmpeg -nostdin -v error -i '" + file + "' -map 0:a:0 -ac " + std::to_string(channels) + " -f s16le -",
          &out) != 0)
    out.clear();
  return out;
}

// The earliest time stamp of a stream's packets ("v:0", "a:0"), in seconds.
inline double ffprobeFirstTime(const std::string& file, const char* stream)
{
  double first = 1e30;
  for (const std::string& t : lines(runText(std::string("ffprobe -v error -select_streams ") + stream +
                                            " -show_entries packet=pts_time -of csv=p=0 '" + file + "'")))
    first = std::min(first, atof(t.c_str()));
  return first;
}

// ffmpeg's decode of a file's sound laid against its `frames` pictures as a
// player shows them: sample 0 at the earliest picture's time (at the first
// sound sample in a file of sound alone, whose pictures are elsewhere),
// `samplesPerFrame` samples of `channels` a picture at 48 kHz, silence
// where the file has no sound.
inline std::vector<uint8_t> soundOfPictures(const std::string& file, size_t frames, size_t samplesPerFrame,
                                            int channels = 2)
{
  std::vector<uint8_t> pcm = ffmpegS16le(file, channels);
  if (pcm.empty()) return pcm;
  const size_t bytes = 2 * size_t(channels);
  const double picture = ffprobeFirstTime(file, "v:0"), sound = ffprobeFirstTime(file, "a:0");
  const long long shift = picture < 1e29 ? llround((picture - sound) * 48000) : 0;
  if (shift >= 0) pcm.erase(pcm.begin(), pcm.begin() + std::min<size_t>(pcm.size(), size_t(shift) * bytes));
  else pcm.insert(pcm.begin(), size_t(-shift) * bytes, 0);
  pcm.resize(frames * samplesPerFrame * bytes, 0);
  return pcm;
}

} // namespace pt
