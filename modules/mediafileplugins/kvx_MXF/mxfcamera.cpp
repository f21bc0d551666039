// Camera sidecars beside a clip: Panasonic P2 and GH5 clip XML, Sony "M01"
// XML and the KINERAW slate text, copied into the clip's info record and
// one normalised device metadata text (info text 84).
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tinyxml2.h>

#include "kvlog.h"
#include "devicemetadata.h"
#include "mxfanc.h"

namespace {

constexpr const char* kTextStart = "<KVDeviceMetadata>\n";
constexpr const char* kTextEnd = "</KVDeviceMetadata>";

bool exists(const std::string& path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// atoi without its undefined overflow: the leading integer, clamped.
int32_t toInt(const char* text)
{
  if (!text) return 0;
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

// One matcher: a text item, or an int32 field (and a second one it is
// copied to) of the info record.
struct Target {
  int item;          // -1 for an int field
  uint32_t intAt;    // byte position of the int field
  uint32_t intAt2;   // 0, or a second field taking the same value
};

bool store(XJQINFO* info, const Target& t, const char* value)
{
  if (t.item >= 0) {
    MxfSetInfoText(info, t.item, value ? value : "");
  } else {
    MxfSetInfoInt(info, t.intAt, toInt(value));
    if (t.intAt2) MxfSetInfoInt(info, t.intAt2, toInt(value));
  }
  return true;
}

struct PairMatch {
  const char* group;
  const char* name;
  Target target;
};

constexpr PairMatch kPanasonic[] = {
    {"Device", "Manufacturer", {59, 0, 0}},
    {"Device", "ModelName", {38, 0, 0}},
    {"Device", "SerialNo.", {64, 0, 0}},
    {"CameraUnitMetadata", "RGain", {-1, 948, 0}},
    {"CameraUnitMetadata", "GGain", {-1, 968, 0}},
    {"CameraUnitMetadata", "BGain", {-1, 952, 0}},
    {"Gamma", "MasterGamma", {-1, 892, 0}},
    {"Scenario", "SceneNo.", {71, 0, 0}},
    {"Scenario", "TakeNo.", {67, 0, 0}},
    {"Scenario", "ProgramName", {19, 0, 0}},
};

struct NameMatch {
  const char* name;
  Target target;
};

constexpr NameMatch kSonyMeta[] = {
    {"Reel", {65, 0, 0}},
    {"Project", {19, 0, 0}},
    {"DirectorName", {30, 0, 0}},
    {"DirectorOfPhotographyName", {49, 0, 0}},
    {"Production", {43, 0, 0}},
    {"CameraIndex", {73, 0, 0}},
    {"Cut", {46, 0, 0}},
    {"Scene", {71, 0, 0}},
    {"Take", {67, 0, 0}},
    {"Shot", {66, 0, 0}},
    {"Circle", {20, 0, 0}},
    {"CameraAttributes", {69, 0, 0}},
    {"WhiteBalance", {-1, 956, 0}},
    {"RawBlackCodeValue", {-1, 880, 0}},
    {"RawWhiteCodeValue", {-1, 876, 0}},
    {"ISOSensitivity", {-1, 964, 0}},
    {"NeutralDensityFilterWheelSetting", {-1, 872, 0}},
    {"ShutterSpeedAngle", {-1, 868, 0}},
};

constexpr PairMatch kSonyAttributes[] = {
    {"Device", "modelName", {38, 0, 0}},
    {"Device", "manufacturer", {59, 0, 0}},
    {"Device", "serialNo", {64, 0, 0}},
    {"TargetMaterial", "umidRef", {82, 0, 0}},
    {"CreationDate", "value", {28, 0, 0}},
    {"TypicalUbit", "value", {-1, 800, 808}},
    {"VideoFrame", "videoCodec", {18, 0, 0}},
    {"Element", "software", {58, 0, 0}},
    {"Camera", "modelName", {38, 0, 0}},
    {"Camera", "manufacturer", {59, 0, 0}},
    {"Camera", "serialNo", {64, 0, 0}},
};

// Names compare exactly and case-sensitively; the first match wins.
bool matchPair(XJQINFO* info, const PairMatch* table, size_t n, const char* group, const char* name, const char* value)
{
  for (size_t i = 0; i < n; ++i)
    if (std::strcmp(table[i].group, group) == 0 && std::strcmp(table[i].name, name) == 0)
      return store(info, table[i].target, value);
  return false;
}

bool matchName(XJQINFO* info, const char* name, const char* value)
{
  for (const NameMatch& m : kSonyMeta)
    if (std::strcmp(m.name, name) == 0) return store(info, m.target, value);
  return false;
}

void appendGroupLine(std::string& text, const char* group, const char* name, const char* value)
{
  text += "\t<";
  text += group;
  text += "-";
  text += name;
  text += ">";
  text += value;
  text += "</";
  text += group;
  text += "-";
  text += name;
  text += ">\n";
}

void appendValueLine(std::string& text, const std::string& name, const std::string& value)
{
  text += "\t<" + name + ">" + value + "</" + name + ">\n";
}

// Panasonic clip XML: every value with its element's name and the name of
// that element's parent as group. Depth is bounded by tinyxml2's own limit.
void walkP2(const tinyxml2::XMLElement* e, const char* group, XJQINFO* info, std::string& text)
{
  for (const tinyxml2::XMLNode* c = e->FirstChild(); c; c = c->NextSibling()) {
    const tinyxml2::XMLElement* ce = c->ToElement();
    if (!ce && !c->ToText()) continue;  // comments and declarations hold no values
    if (c->FirstChild()) {
      if (ce) walkP2(ce, e->Name(), info, text);
      continue;
    }
    const char* value = c->Value() ? c->Value() : "";
    matchPair(info, kPanasonic, sizeof kPanasonic / sizeof kPanasonic[0], group, e->Name(), value);
    appendGroupLine(text, group, e->Name(), value);
  }
}

void walkSony(const tinyxml2::XMLElement* p, XJQINFO* info, std::string& text)
{
  for (const tinyxml2::XMLElement* c = p->FirstChildElement(); c; c = c->NextSiblingElement()) {
    const char* name = c->Name();
    if (c->FirstChild()) {
      for (const tinyxml2::XMLAttribute* a = c->FirstAttribute(); a; a = a->Next())
        appendGroupLine(text, p->Name(), a->Name(), a->Value());
      walkSony(c, info, text);
    } else if (std::strcmp(name, "Meta") == 0 || std::strcmp(name, "Item") == 0) {
      // The first non-empty attribute names the setting, the last one after
      // it holds its value.
      const tinyxml2::XMLAttribute* a = c->FirstAttribute();
      while (a && !*a->Value()) a = a->Next();
      if (!a) continue;
      const char* n = a->Value();
      const char* v = "";
      for (const tinyxml2::XMLAttribute* b = a->Next(); b; b = b->Next()) v = b->Value();
      matchName(info, n, v);
      appendGroupLine(text, name, n, v);
    } else {
      for (const tinyxml2::XMLAttribute* a = c->FirstAttribute(); a; a = a->Next()) {
        matchPair(info, kSonyAttributes, sizeof kSonyAttributes / sizeof kSonyAttributes[0], name, a->Name(),
                  a->Value());
        appendGroupLine(text, name, a->Name(), a->Value());
      }
    }
  }
}

int32_t readXml(tinyxml2::XMLDocument& doc, XJQINFO* info)
{
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (!root || !info) return 0;
  try {
    std::string text = kTextStart;
    const std::string rootName = root->Name();
    if (rootName.find("P2Main") != std::string::npos) {
      text += "\t<KVDeviceMetadataType>PANASONICP2</KVDeviceMetadataType>\n";
      walkP2(root, root->Name(), info, text);
    } else if (rootName.find("ClipMain") != std::string::npos) {
      text += "\t<KVDeviceMetadataType>PANASONICGH5</KVDeviceMetadataType>\n";
      walkP2(root, root->Name(), info, text);
    } else if (rootName.find("NonRealTimeMeta") != std::string::npos) {
      text += "\t<KVDeviceMetadataType>SONY</KVDeviceMetadataType>\n";
      MxfSetInfoText(info, 59, "Sony");
      walkSony(root, info, text);
    }
    text += kTextEnd;
    MxfSetInfoText(info, kMxfInfoDeviceMetadata, text);
  } catch (...) {
    ErrOut("Exception reading the camera metadata XML");
  }
  return 0;
}

std::string sanitiseSlateLine(std::string line)
{
  for (char& c : line)
    if (c == ' ' || c == '(' || c == ')') c = '-';
    else if (c == '/') c = '.';
  return line;
}

// Slate lines "Name....: value" as value lines; '#' lines and empty ones
// give nothing.
void slateLines(const char* text, size_t length, std::string& out)
{
  size_t at = 0;
  while (at < length) {
    const void* nl = std::memchr(text + at, '\n', length - at);
    const size_t end = nl ? size_t(static_cast<const char*>(nl) - text) : length;
    std::string line(text + at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    line = sanitiseSlateLine(line);
    const size_t dot = line.find('.');
    const std::string name = dot == std::string::npos ? line : line.substr(0, dot);
    const size_t colon = line.find(':');
    const size_t from = colon == std::string::npos ? 1 : colon + 2;
    appendValueLine(out, name, from < line.size() ? line.substr(from) : std::string());
  }
}

int32_t storeSlate(const char* text, size_t length, XJQINFO* info)
{
  std::string out = kTextStart;
  out += "\t<KVDeviceMetadataType>KINERAW</KVDeviceMetadataType>\n";
  if (text) slateLines(text, length, out);
  out += kTextEnd;
  MxfSetInfoText(info, kMxfInfoDeviceMetadata, out);
  ErrOut("%s\n", out.c_str());
  return 0;
}

}  // namespace

int32_t MxfDeviceMetadataFromXml(const char* xml, size_t length, XJQINFO* info)
{
  if (!xml || !info) return 0;
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml, length) != tinyxml2::XML_SUCCESS) return 0;
  return readXml(doc, info);
}

int32_t MxfDeviceMetadataFromSlate(const char* text, size_t length, XJQINFO* info)
{
  if (!info) return 0;
  return storeSlate(text, length, info);
}

int32_t ReadDeviceMetadataSidecar(const char* path, XJQINFO* info)
{
  if (!path || !info) return 0;
  const std::string p = path;
  std::string xml;
  if (p.find(".xml") != std::string::npos || p.find(".XML") != std::string::npos) {
    xml = p;
  } else {
    const size_t slash = p.find_last_of('/');
    const size_t dot = p.find_last_of('.');
    const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? p.substr(0, dot) : p;
    for (const char* ext : {".xml", ".XML"})
      if (exists(stem + "M01" + ext)) {
        xml = stem + "M01" + ext;
        break;
      }
  }
  if (!xml.empty()) {
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(xml.c_str()) != tinyxml2::XML_SUCCESS) return 0;
    return readXml(doc, info);
  }
  const size_t slash = p.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
  for (const char* ext : {".txt", ".TXT"}) {
    const std::string slate = folder + "slate" + ext;
    if (!exists(slate)) continue;
    std::string text;
    if (FILE* f = std::fopen(slate.c_str(), "rb")) {
      char buf[4096];
      size_t n;
      // Slate files are a few dozen lines; a runaway file is cut at 1 MiB.
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1u << 20)) text.append(buf, n);
      std::fclose(f);
    }
    return storeSlate(text.data(), text.size(), info);
  }
  return 0;
}

int32_t LoadDeviceMetadata(const char* path, XJQINFO* info) { return ReadDeviceMetadataSidecar(path, info); }
