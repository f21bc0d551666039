// The card descriptions as documents: the clips a media profile lists and
// the references of a SMIL edit list. Memory only, so the readers can be
// driven by any text (the card scan checks that the files exist).
#pragma once

#include <string>
#include <vector>

#include "cardscan.h"

namespace tinyxml2 {
class XMLDocument;
}

namespace card {

// Every MP4/MXF essence and PD-EDL list of MediaProfile/Contents, its path
// under `base` (the profile's folder with its slash); false without
// MediaProfile/Contents.
bool profileClips(const tinyxml2::XMLDocument& doc, const std::string& base, std::vector<Clip>* out);
// One reference per "ref" of smil/body/par (its identifier only).
void smilRefs(const tinyxml2::XMLDocument& doc, std::vector<Clip>* out);

std::string upper(std::string s);
bool startsNoCase(const std::string& s, const char* prefix);

} // namespace card
