// The clip file of a P2 card clip, read from its bytes.
#include "mxfp2clip.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <tinyxml2.h>

#include "tcconv.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

constexpr size_t kMaxIdentity = 64;

const XMLElement* Child(const XMLElement* e, std::initializer_list<const char*> path)
{
  for (const char* name : path) {
    if (!e) return nullptr;
    e = e->FirstChildElement(name);
  }
  return e;
}

// Text of an element, null when it is missing or empty.
const char* Text(const XMLElement* e)
{
  const char* t = e ? e->GetText() : nullptr;
  return t && *t ? t : nullptr;
}

bool Number(const char* t, uint64_t* out)
{
  if (!t) return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(t, &end, 10);
  if (end == t || *t == '-') return false;
  *out = v;
  return true;
}

std::string Identity(const XMLElement* e)
{
  const char* t = Text(e);
  return t ? std::string(t).substr(0, kMaxIdentity) : std::string();
}

struct TextPath {
  int id;
  std::initializer_list<const char*> path;
};

// Clip metadata under "ClipContent" and the information text each fills.
const TextPath kTexts[] = {
    {82, {"GlobalClipID"}},
    {33, {"ClipMetadata", "UserClipName"}},
    {18, {"ClipMetadata", "DataSource"}},
    {26, {"ClipMetadata", "Access", "Creator"}},
    {28, {"ClipMetadata", "Access", "CreationDate"}},
    {28, {"ClipMetadata", "Access", "LastUpdateDate"}},
    {59, {"ClipMetadata", "Device", "Manufacturer"}},
    {64, {"ClipMetadata", "Device", "SerialNo."}},
    {63, {"ClipMetadata", "Device", "ModelName"}},
    {16, {"ClipMetadata", "Shoot", "Shooter"}},
    {15, {"ClipMetadata", "Shoot", "Location", "PlaceName"}},
    {56, {"ClipMetadata", "Shoot", "Location", "Longitude"}},
    {57, {"ClipMetadata", "Shoot", "Location", "Latitude"}},
    {65, {"ClipMetadata", "Scenario", "ProgramName"}},
    {71, {"ClipMetadata", "Scenario", "SceneNo."}},
    {67, {"ClipMetadata", "Scenario", "TakeNo."}},
};

}  // namespace

uint32_t MxfP2TimecodeType(const char* rate, const char* dropFrameFlag)
{
  if (!rate) return 4;
  for (const char* s : {"59.94", "59.94i", "59.97", "60", "60i", "29.97", "59.97i", "30", "30i", "30p"})
    if (std::strcmp(rate, s) == 0) return dropFrameFlag && std::strcmp(dropFrameFlag, "true") != 0 ? 2 : 4;
  for (const char* s : {"50", "50i", "25", "25p"})
    if (std::strcmp(rate, s) == 0) return 8;
  if (std::strcmp(rate, "23.98") == 0 || std::strcmp(rate, "23.98p") == 0) return 128;
  if (std::strcmp(rate, "24") == 0 || std::strcmp(rate, "24p") == 0) return 1;
  return 4;
}

bool MxfP2Coordinate(const char* t, int32_t* out)
{
  if (!t || !t[0] || !t[1]) return false;
  char* end = nullptr;
  double v = std::strtod(t + 1, &end);
  if (end == t + 1 || !std::isfinite(v)) return false;
  double scaled = v * 10000000.0;
  if (scaled >= 2147483647.0 || scaled <= -2147483648.0) return false;
  *out = int32_t(scaled);
  return true;
}

bool MxfReadP2ClipFile(const char* text, size_t length, MxfP2ClipFile* out, std::string* why)
{
  *out = MxfP2ClipFile();
  XMLDocument doc;
  if (!text || doc.Parse(text, length) != tinyxml2::XML_SUCCESS) {
    if (why) *why = std::string("not XML: ") + (doc.ErrorStr() ? doc.ErrorStr() : "");
    return false;
  }
  const XMLElement* main = doc.FirstChildElement("P2Main");
  const XMLElement* content = Child(main, {"ClipContent"});
  if (!content) {
    if (why) *why = "no P2Main/ClipContent";
    return false;
  }
  MxfP2ClipFile& c = *out;
  c.globalClipId = Identity(Child(content, {"GlobalClipID"}));
  c.hasDuration = Number(Text(Child(content, {"Duration"})), &c.duration);
  const XMLElement* relation = Child(content, {"Relation"});
  c.hasOffsetInShot = Number(Text(Child(relation, {"OffsetInShot"})), &c.offsetInShot);
  const XMLElement* connection = Child(relation, {"Connection"});
  c.hasConnection = connection != nullptr;
  if (const XMLElement* top = Child(connection, {"Top"})) {
    const XMLElement* name = top->FirstChildElement("ClipName");
    const XMLElement* id = top->FirstChildElement("GlobalClipID");
    c.hasTop = name || id;
    c.topNameEmpty = name && !Text(name);
    if (Text(name)) c.topName = Text(name);
    c.topId = Identity(id);
  }
  if (const XMLElement* next = Child(connection, {"Next"})) {
    if (const char* n = Text(next->FirstChildElement("ClipName"))) c.nextName = n;
    c.nextId = Identity(next->FirstChildElement("GlobalClipID"));
  }

  const XMLElement* video = Child(content, {"EssenceList", "Video"});
  const XMLElement* rate = Child(video, {"FrameRate"});
  c.tcType = MxfP2TimecodeType(Text(rate), rate ? rate->Attribute("DropFrameFlag") : nullptr);
  uint32_t v = 0;
  if (const char* t = Text(Child(video, {"StartTimecode"})))
    if (tcconvTextToFrames(t, c.tcType | 0x30100u, &v) != TCCONV_ERROR) {
      c.hasStartTimecode = true;
      c.startTimecode = v;
    }
  if (const char* t = Text(Child(video, {"StartBinaryGroup"})))
    if (tcconvTextToUserBits(t, 0x20100u, &v) != TCCONV_ERROR) {
      c.hasUserBits = true;
      c.userBits = v;
    }

  for (const TextPath& t : kTexts)
    if (const char* s = Text(Child(content, t.path))) c.texts.emplace_back(t.id, s);
  if (const char* s = Text(Child(content, {"ClipMetadata", "Shoot", "Location", "Longitude"}))) c.longitude = s;
  if (const char* s = Text(Child(content, {"ClipMetadata", "Shoot", "Location", "Latitude"}))) c.latitude = s;

  const XMLElement* camera = Child(main, {"UserArea", "AcquisitionMetadata", "CameraUnitMetadata"});
  if (const char* s = Text(Child(video, {"Codec"}))) c.ownTexts.emplace_back(51, s);
  if (const char* s = Text(Child(camera, {"Gamma", "CaptureGamma"}))) c.ownTexts.emplace_back(49, s);
  if (const char* s = Text(Child(camera, {"Gamut", "CaptureGamut"}))) c.ownTexts.emplace_back(50, s);
  return true;
}
