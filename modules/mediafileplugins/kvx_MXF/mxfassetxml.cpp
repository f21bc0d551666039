// Readers of asset maps and composition playlists (element names match
// exactly, case included; only element nodes count).
#include "mxfassetmap.h"

#include <cstring>
#include <tinyxml2.h>

using tinyxml2::XMLElement;

namespace {

// Follows the first child of each name in turn, without trying a later sibling when a deeper name
// is absent. A null start or an absent level gives null, so callers can chain lookups without
// checks of their own.
const XMLElement* Path(const XMLElement* e, std::initializer_list<const char*> names)
{
  for (const char* n : names) {
    if (!e) return nullptr;
    e = e->FirstChildElement(n);
  }
  return e;
}

// Both a null element and one that holds no text come back as an empty string.
std::string Text(const XMLElement* e)
{
  const char* t = e ? e->GetText() : nullptr;
  return t ? std::string(t) : std::string();
}

// Characters past the 45th are ignored, and two empty identifiers count as equal.
bool SameId(const std::string& a, const std::string& b) { return a.compare(0, kMxfUrnLength, b, 0, kMxfUrnLength) == 0; }

bool Parse(tinyxml2::XMLDocument& doc, const char* xml, size_t size)
{
  return xml && size > 0 && doc.Parse(xml, size) == tinyxml2::XML_SUCCESS;
}

}  // namespace

MxfPackageXmlResult MxfPlaylistSoundId(const char* xml, size_t size, const std::string& packageUrn,
                                       std::string* soundId)
{
  tinyxml2::XMLDocument doc;
  if (!Parse(doc, xml, size)) return kMxfXmlBad;
  const XMLElement* root = doc.FirstChildElement();
  if (!root) return kMxfXmlBad;
  // The root's name is a leading part of "CompositionPlaylist".
  static const char kPlaylist[] = "CompositionPlaylist";
  const char* name = root->Name();
  size_t n = name ? std::strlen(name) : 0;
  // sizeof counts the terminating zero, so the limit is 19 characters: "Composition" passes, while
  // an empty name or "CompositionPlaylists" with 20 does not.
  if (n == 0 || n > sizeof kPlaylist - 1 || std::strncmp(name, kPlaylist, n) != 0) return kMxfXmlNotFound;

  for (const XMLElement* reel = Path(root, {"ReelList", "Reel"}); reel; reel = reel->NextSiblingElement("Reel")) {
    const XMLElement* assets = reel->FirstChildElement("AssetList");
    const XMLElement* pictureId = Path(assets, {"MainPicture", "Id"});
    const XMLElement* sound = assets ? assets->FirstChildElement("MainSound") : nullptr;
    // An empty package identifier must match no reel, because SameId would pair it with a picture
    // whose Id has no text.
    if (pictureId && sound && !packageUrn.empty() && SameId(Text(pictureId), packageUrn)) {
      if (soundId) *soundId = Text(sound->FirstChildElement("Id")).substr(0, kMxfUrnLength);
      return kMxfXmlFound;
    }
  }
  // Segments are looked at only when no reel matched, and packageUrn plays no part here: the image
  // Id just has to exist.
  for (const XMLElement* seg = Path(root, {"SegmentList", "Segment"}); seg;
       seg = seg->NextSiblingElement("Segment")) {
    const XMLElement* seqs = seg->FirstChildElement("SequenceList");
    const XMLElement* image = Path(seqs, {"cc:MainImageSequence", "Id"});
    const XMLElement* audio = seqs ? seqs->FirstChildElement("cc:MainAudioSequence") : nullptr;
    if (image && audio) {
      if (soundId) *soundId = Text(Path(audio, {"ResourceList", "Resource", "TrackFileId"})).substr(0, kMxfUrnLength);
      return kMxfXmlFound;
    }
  }
  return kMxfXmlNotFound;
}

MxfPackageXmlResult MxfAssetMapPath(const char* xml, size_t size, const std::string& id, std::string* path)
{
  tinyxml2::XMLDocument doc;
  if (!Parse(doc, xml, size)) return kMxfXmlBad;
  const XMLElement* root = doc.FirstChildElement();
  if (!root) return kMxfXmlBad;
  for (const XMLElement* a = Path(root, {"AssetList", "Asset"}); a; a = a->NextSiblingElement("Asset")) {
    const XMLElement* chunkPath = Path(a, {"ChunkList", "Chunk", "Path"});
    // An asset without a path is skipped before its identifier is compared, so a later asset with
    // the same identifier can still answer.
    if (!chunkPath || !SameId(Text(a->FirstChildElement("Id")), id)) continue;
    // Only the first matching asset counts.
    std::string p = Text(chunkPath);
    if (p.empty()) return kMxfXmlNotFound;
    if (path) *path = p;
    return kMxfXmlFound;
  }
  return kMxfXmlNotFound;
}
