// A clip for the simulated capture cards, made by ffmpeg at test time:
// v210 pictures and 16 channels of 24-bit tones in a MOV, with ffmpeg's own
// decode of it (v210 frames, s32le of all channels and of each pair) as the
// reference, and the clip cut into frames on a cable at a 1601/1602 cadence.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "boardsim.h"
#include "filebytes.h"
#include "madeonce.h"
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
// cannot make or decode it. CTest runs each case in a process of its own:
// ffmpeg's decodes (v210, then s32le of all channels, then of each pair)
// are made once into one file and read back by the others.
inline SimClip* makeSimClip(int frames)
{
  if (frames <= 0 || frames % 5 || !haveTool("ffmpeg")) return nullptr;
  std::string expr;
  for (int c = 0; c < 16; ++c)
    expr += (c ? "|" : "") + std::string("0.3*sin(") + std::to_string(220 * (c + 1)) + "*2*PI*t)";
  const long samples = long(frames / 5) * 8008;
  const size_t frameBytes = 1920 * 1080 / 6 * 16;
  const size_t videoBytes = frameBytes * size_t(frames), audioBytes = size_t(samples) * 16 * 4,
               pairBytes = size_t(samples) * 2 * 4;
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30000/1001 -f lavfi -i 'aevalsrc=" +
                           expr + ":s=48000' -vf trim=end_frame=" + std::to_string(frames) +
                           " -af atrim=end_sample=" + std::to_string(samples) + " -c:v v210 -c:a pcm_s24le ";
  const auto pan = [](int p) {
    return " -af 'pan=stereo|c0=c" + std::to_string(2 * p) + "|c1=c" + std::to_string(2 * p + 1) + "' -f s32le -";
  };
  std::string recipe = "simclip " + make + " | -c:v v210 -f rawvideo - | -f s32le -";
  for (int p = 0; p < 8; ++p) recipe += " |" + pan(p);
  const std::string made = madeOnce(recipe, ".raw", [&](const std::string& path) {
    char dir[] = "/tmp/simclipXXXXXX";
    if (!mkdtemp(dir)) return false;
    const std::string src = std::string(dir) + "/src.mov";
    bool ok = system((make + src).c_str()) == 0;
    std::string all;
    if (ok) {
      all = runBytes("ffmpeg -v error -i " + src + " -c:v v210 -f rawvideo -");
      ok = all.size() == videoBytes;
    }
    if (ok) {
      all += runBytes("ffmpeg -v error -i " + src + " -f s32le -");
      ok = all.size() == videoBytes + audioBytes;
    }
    for (int p = 0; ok && p < 8; ++p) {
      all += runBytes("ffmpeg -v error -i " + src + pan(p));
      ok = all.size() == videoBytes + audioBytes + size_t(p + 1) * pairBytes;
    }
    if (system(("rm -rf " + std::string(dir)).c_str()) != 0) {
      // A temporary folder left behind is no fault of the clip.
    }
    FILE* out = ok ? fopen(path.c_str(), "wb") : nullptr;
    ok = out && fwrite(all.data(), 1, all.size(), out) == all.size();
    if (out) ok = fclose(out) == 0 && ok;
    return ok;
  });
  if (made.empty()) return nullptr;
  FILE* in = fopen(made.c_str(), "rb");
  if (!in) return nullptr;
  std::string all(videoBytes + audioBytes + 8 * pairBytes, '\0');
  const bool whole = fread(&all[0], 1, all.size(), in) == all.size() && fgetc(in) == EOF;
  fclose(in);
  if (!whole) return nullptr;
  SimClip* c = new SimClip;
  c->frames = frames;
  c->frameBytes = frameBytes;
  for (size_t off = 0; off < videoBytes; off += frameBytes)
    c->video.push_back(bytesOf(all, off, frameBytes));
  c->audio.resize(audioBytes / 4);
  memcpy(c->audio.data(), all.data() + videoBytes, audioBytes);
  for (int p = 0; p < 8; ++p) c->pairs.push_back(all.substr(videoBytes + audioBytes + size_t(p) * pairBytes, pairBytes));
  static const int kSteps[5] = {1602, 1601, 1602, 1601, 1602};
  for (int n = 0; n < frames; ++n) c->cadence.push_back(kSteps[n % 5]);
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
