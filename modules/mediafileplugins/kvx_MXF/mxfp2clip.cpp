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

// Identities are cut to this many bytes wherever they are read. The clip's own identity and the
// Top and Next references lose the same tail, so P2OpenClip can still compare them for equality.
constexpr size_t kMaxIdentity = 64;

// Follows the first child of each name from `e` downwards. A null start or a missing step gives
// null, so callers can chain lookups through optional elements without testing each level.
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

// Reads leading decimal digits and ignores what follows them: "120 frames" gives 120. On failure
// `*out` is untouched, so the field keeps its default.
bool Number(const char* t, uint64_t* out)
{
  if (!t) return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(t, &end, 10);
  // strtoull accepts "-5" and wraps it to a huge value, so a leading minus is refused here.
  if (end == t || *t == '-') return false;
  *out = v;
  return true;
}

std::string Identity(const XMLElement* e)
{
  const char* t = Text(e);
  return t ? std::string(t).substr(0, kMaxIdentity) : std::string();
}

// Must stay an aggregate: the arrays behind the lists in the static table then live as long as the
// table. A constructor taking the list would leave `path` dangling.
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

namespace {

// A clip's frame-rate text to its timecode type: the 30- and 60-frame
// families count drop-frame unless the clip says "DropFrameFlag" is not
// "true"; 25, 50 and 24 never drop. Interlaced rates count frames, not
// fields; progressive 50 and 59.94 count every picture.
struct P2Rate {
  const char* text;
  uint32_t type, nonDrop;  // nonDrop: the type when the clip says no drop
};
constexpr uint32_t k30 = TCCONV_TYPE_30, k30D = TCCONV_TYPE_2997DF, k60 = TCCONV_TYPE_60, k60D = TCCONV_TYPE_5994DF,
                   k25 = TCCONV_TYPE_25, k50 = TCCONV_TYPE_50, k24 = TCCONV_TYPE_24, k23 = TCCONV_TYPE_23976;
constexpr P2Rate kP2Rates[] = {
    {"59.94", k30D, k30}, {"59.94i", k30D, k30}, {"59.97", k30D, k30}, {"59.97i", k30D, k30}, {"60", k30D, k30},
    {"60i", k30D, k30},   {"29.97", k30D, k30},  {"29.97p", k30D, k30}, {"30", k30D, k30},    {"30i", k30D, k30},
    {"30p", k30D, k30},   {"59.94p", k60D, k60}, {"60p", k60D, k60},    {"50", k25, k25},     {"50i", k25, k25},
    {"25", k25, k25},     {"25p", k25, k25},     {"50p", k50, k50},     {"23.98", k23, k23},  {"23.98p", k23, k23},
    {"24", k24, k24},     {"24p", k24, k24},
};

}  // namespace

// The text must match a table row exactly, including case. "59.94p" without a flag, or with
// "true", gives k60D; with "false" it gives k60. A missing or unlisted rate gives 4 whatever the
// flag says.
uint32_t MxfP2TimecodeType(const char* rate, const char* dropFrameFlag)
{
  if (!rate) return 4;
  for (const P2Rate& r : kP2Rates)
    if (std::strcmp(rate, r.text) == 0) return dropFrameFlag && std::strcmp(dropFrameFlag, "true") != 0 ? r.nonDrop : r.type;
  return 4;
}

// The first character is the hemisphere letter, which is skipped here and read separately by
// P2OpenClip. The rest is degrees, scaled by ten million: "E135.5" gives 1355000000.
bool MxfP2Coordinate(const char* t, int32_t* out)
{
  if (!t || !t[0] || !t[1]) return false;
  char* end = nullptr;
  double v = std::strtod(t + 1, &end);
  if (end == t + 1 || !std::isfinite(v)) return false;
  double scaled = v * 10000000.0;
  // Converting a double outside the int32_t range is undefined, so values from about 214.7 degrees
  // up are refused before the cast.
  if (scaled >= 2147483647.0 || scaled <= -2147483648.0) return false;
  *out = int32_t(scaled);
  return true;
}

// Clears `*out` first, since P2OpenClip reuses one record for successive clips of a shot. Only
// unparsable XML or a missing ClipContent fails; other absent elements leave defaults and cleared
// flags. `why` is written on failure only.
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
  // An empty Connection element counts too. P2OpenClip stops a shot at a clip lacking the
  // duration, the offset or this element.
  c.hasConnection = connection != nullptr;
  if (const XMLElement* top = Child(connection, {"Top"})) {
    const XMLElement* name = top->FirstChildElement("ClipName");
    const XMLElement* id = top->FirstChildElement("GlobalClipID");
    c.hasTop = name || id;
    // Set only when ClipName exists without text, which makes P2OpenClip refuse the clip. A Top
    // holding just a GlobalClipID leaves it false.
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
  // Has to precede the start timecode, whose conversion to frames depends on this type.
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

  // Entries keep table order, and P2OpenClip lets a later text replace an earlier one with the
  // same id: for 28, LastUpdateDate wins over CreationDate when both are present.
  for (const TextPath& t : kTexts)
    if (const char* s = Text(Child(content, t.path))) c.texts.emplace_back(t.id, s);
  if (const char* s = Text(Child(content, {"ClipMetadata", "Shoot", "Location", "Longitude"}))) c.longitude = s;
  if (const char* s = Text(Child(content, {"ClipMetadata", "Shoot", "Location", "Latitude"}))) c.latitude = s;

  const XMLElement* camera = Child(main, {"UserArea", "AcquisitionMetadata", "CameraUnitMetadata"});
  // Kept apart from `texts` because in the AVC layout P2OpenClip takes these from the clip being
  // opened, but `texts` from the first clip of the shot.
  if (const char* s = Text(Child(video, {"Codec"}))) c.ownTexts.emplace_back(51, s);
  if (const char* s = Text(Child(camera, {"Gamma", "CaptureGamma"}))) c.ownTexts.emplace_back(49, s);
  if (const char* s = Text(Child(camera, {"Gamut", "CaptureGamut"}))) c.ownTexts.emplace_back(50, s);
  return true;
}
