// brmetadata: pulls captions, picons, scene changes, audio, video and clip
// lists out of one media file or clip folder.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace brmetadata {

constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 1;   // a step failed
constexpr int kExitUsage = -1;   // wrong or incomplete command line (255); also a missing source

// Caption type codes shared by input and output.
enum CcType : int {
  kCcHost = -1, // captions read from the media file through the host
  kCcMcc = 0,
  kCcAaf = 1,
  kCcText = 2,
  kCcScc = 3,
  kCcSccDf = 4,
  kCcN0 = 5,
  kCcSccAuto = 6,
  kCcLibrary = 100, // + index of the caption library's type list
};

struct Settings {
  std::string source, target, outputFolder, piconPath, wavePath, videoPath, decodedPath;
  std::string startTc, offsetTc;
  bool ccRun = false;
  int ccType = 0;
  uint32_t ccChannel = 1;
  uint32_t encoding = 0;
  double forcedRate = 0.0;
  double factor = 1.0;
  int64_t voreId = -1;
  bool quiet = false, loud = false, exportXml = false, line21 = false, decodedCaptions = false;
  bool zeroBased = false, markFirst = false, use708 = true, annexB = false, listFolder = false, timing = false;
  bool piconAsked = false;
  uint32_t piconFrame = 0;
  int64_t piconInterval = -1;
  bool sceneRun = false;
  uint32_t sceneThreshold = 0;
  uint32_t audioChannel = 0;
  uint32_t videoFirst = 0;
  uint32_t timingFrames = 10000;
};

// The caption library's type list (display names, extensions), UTF-8.
struct CcTypeList {
  std::vector<std::string> names, extensions;
};
const CcTypeList& ccLibraryTypes();

// The caption conversion job: 0, a caption library error, -8 for a type
// outside the list or an output that cannot be made, or another negative
// value for a failed step (its message printed).
int32_t ccXlatError(const Settings& s, int inputType);

// The caption input type of a source path.
int ccInputType(const std::string& sourcePath);

// True when the two paths name one file (links included).
bool namesSameFile(const std::string& a, const std::string& b);

int run(int argc, char* const* argv);

} // namespace brmetadata
