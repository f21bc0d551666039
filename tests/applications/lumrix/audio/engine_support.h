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

// A clip of `channels` channels of PCM beside a small picture, as MXF.
std::string makeClip(const std::string& dir, int channels);

class RecordedEngine {
public:
  // Opens the clip with the recording output carrying `channels` of sound.
  RecordedEngine(const std::string& clip, int channels);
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
