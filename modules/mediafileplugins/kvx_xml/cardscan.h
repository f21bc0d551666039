// Camera cards of the XDCAM and Professional Disc kind: the card roots
// (BPAV or XDROOT, several side by side in CARD* folders) around a file,
// the clips their media profiles (MEDIAPRO.XML) list, and the references of
// SMIL edit lists.
#pragma once

#include <string>
#include <vector>

namespace card {

struct Clip {
  std::string umid;   // material identifier, at most 64 characters
  int32_t duration = 0;
  std::string path;   // the clip's file; empty for edit-list references
  int32_t kind = 0;   // 1 essence (MP4, MXF), 2 edit list (PD-EDL), 0 reference
};

// The clips of every media profile of the card (or card set) the file lies in.
void scanCard(const std::string& openedName, std::vector<Clip>* out);
// The clips of one media profile; false when it does not load or lacks
// MediaProfile/Contents.
bool parseMediaProfile(const std::string& path, std::vector<Clip>* out);
// One reference per "ref" of the edit list (its identifier only).
bool parseSmil(const std::string& path, std::vector<Clip>* out);
// The card root above a folder: the folder text up to `root` and `root`,
// empty when the folder does not lie under one.
std::string cardRoot(const std::string& folder, const char* root);

} // namespace card
