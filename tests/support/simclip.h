// A clip for the simulated capture cards, made by ffmpeg at test time:
// v210 pictures and 16 channels of 24-bit tones in a MOV, with ffmpeg's own
// decode of it (v210 frames, s32le of all channels and of each pair) as the
// reference, and the clip cut into frames on a cable at a 1601/1602 cadence.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "boardsim.h"
#include "toolrun.h"

namespace lumrixtest {

struct SimClip {
  int frames = 0;
  size_t frameBytes = 0;
  std::vector<std::vector<uint8_t>> video;   // ffmpeg's v210 decode, one a frame
  std::vector<int32_t> audio;                // ffmpeg's s32le decode, 16 channels
  std::vector<std::string> pairs;            // ffmpeg's s32le of channels 2p+1, 2p+2
  std::vector<int> cadence;                  // samples of each frame

  // The clip as frames on a cable, each with its cadence's samples and its
  // number as the first RP-188 word.
  std::vector<boardsim::SimFrame> cableFrames() const
  {
    std::vector<boardsim::SimFrame> out;
    size_t sample = 0;
    for (int n = 0; n < frames; ++n) {
      boardsim::SimFrame f;
      f.video = video[size_t(n)];
      const size_t count = size_t(cadence[size_t(n)]);
      f.audio.assign(audio.begin() + long(sample * 16), audio.begin() + long((sample + count) * 16));
      f.rp188[0] = uint32_t(n);
      sample += count;
      out.push_back(std::move(f));
    }
    return out;
  }
};

// 1920x1080 at 30000/1001, `frames` a multiple of 5; null when ffmpeg
// cannot make or decode it.
inline SimClip* makeSimClip(int frames)
{
  if (frames <= 0 || frames % 5 || !haveTool("ffmpeg")) return nullptr;
  char dir[] = "/tmp/simclipXXXXXX";
  if (!mkdtemp(dir)) return nullptr;
  const std::string src = std::string(dir) + "/src.mov";
  std::string expr;
  for (int c = 0; c < 16; ++c)
    expr += (c ? "|" : "") + std::string("0.3*sin(") + std::to_string(220 * (c + 1)) + "*2*PI*t)";
  const long samples = long(frames / 5) * 8008;
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30000/1001 -f lavfi -i 'aevalsrc=" +
                           expr + ":s=48000' -vf trim=end_frame=" + std::to_string(frames) +
                           " -af atrim=end_sample=" + std::to_string(samples) + " -c:v v210 -c:a pcm_s24le " + src;
  SimClip* c = nullptr;
  if (system(make.c_str()) == 0) {
    c = new SimClip;
    c->frames = frames;
    c->frameBytes = 1920 * 1080 / 6 * 16;
    const std::string v = runBytes("ffmpeg -v error -i " + src + " -c:v v210 -f rawvideo -");
    for (size_t off = 0; off + c->frameBytes <= v.size(); off += c->frameBytes)
      c->video.emplace_back(v.begin() + long(off), v.begin() + long(off + c->frameBytes));
    const std::string a = runBytes("ffmpeg -v error -i " + src + " -f s32le -");
    c->audio.resize(a.size() / 4);
    memcpy(c->audio.data(), a.data(), c->audio.size() * 4);
    for (int p = 0; p < 8; ++p)
      c->pairs.push_back(runBytes("ffmpeg -v error -i " + src + " -af 'pan=stereo|c0=c" + std::to_string(2 * p) +
                                  "|c1=c" + std::to_string(2 * p + 1) + "' -f s32le -"));
    static const int kSteps[5] = {1602, 1601, 1602, 1601, 1602};
    for (int n = 0; n < frames; ++n) c->cadence.push_back(kSteps[n % 5]);
    if (c->video.size() != size_t(frames) || c->audio.size() != size_t(samples) * 16) {
      delete c;
      c = nullptr;
    }
  }
  if (system(("rm -rf " + std::string(dir)).c_str()) != 0) {
    // A temporary folder left behind is no fault of the clip.
  }
  return c;
}

// The clip of `frames` frames, made once per test program; null as above.
inline const SimClip* sharedSimClip(int frames)
{
  static std::map<int, std::unique_ptr<SimClip>> made;
  auto it = made.find(frames);
  if (it == made.end()) it = made.emplace(frames, std::unique_ptr<SimClip>(makeSimClip(frames))).first;
  return it->second.get();
}

} // namespace lumrixtest
