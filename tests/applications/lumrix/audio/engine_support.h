// An engine open on a clip made at test time, its output the recording
// board of the engine tests (every item the engine hands the hardware layer
// is kept), set as the application's engine for the panels.
#pragma once

#include <string>
#include <vector>

#include "../../../modules/previewengine/recordingoutput.h"
#include "audio_support.h"
#include "kvpreview.h"

namespace audiotest {

// What the scripted board answers the engine's level, loudness and
// loudness-setting asks with.
struct Answers {
  int32_t peak[16] = {};   // per pair: first channel low, second high 16 bits
  int32_t level[16] = {};
  int32_t loud[8];         // per loudness group, hundredths
  int32_t mode = -1, window = -1, range = -1;  // item-232 answer (-1: none)
  Answers()
  {
    for (int32_t& v : loud) v = -20000;
  }
};
Answers& answers();

}  // namespace audiotest

namespace audiotest {

// A clip of `channels` channels of PCM beside a small picture, as MXF.
std::string makeClip(const std::string& dir, int channels);

class RecordedEngine {
public:
  // Opens the clip with the recording output carrying `channels` of sound;
  // with `scripted` the output answers levels, loudness and loudness
  // settings from answers().
  RecordedEngine(const std::string& clip, int channels, bool scripted = false);
  ~RecordedEngine();
  bool ok() const { return m_engine != nullptr; }
  KVPREVIEW engine() const { return m_engine; }
  // Set blocks of that item the hardware layer was given since the last
  // clear, in order.
  std::vector<int32_t> setValues(int32_t item);
  void clear();

private:
  KVPREVIEW m_engine = nullptr;
};

}  // namespace audiotest
