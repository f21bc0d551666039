// The XDCAM sidecar beside a movie ("<movie>M01.xml", else ".XML"): the
// camera's non-real-time metadata. The camera-clip reader copies what it
// names into the information record; Open then takes the start timecode of
// its first LTC change and the device texts. A sidecar that is missing,
// malformed or implausibly large leaves the movie as it is.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "kvlog.h"
#include "kvmem.h"
#include "mov2Class.h"
#include "tcconv.h"
#include "xjqutil.h"

namespace {

// Camera sidecars are a few kilobytes; anything past this is no sidecar.
constexpr long kMaxSidecarBytes = 4l << 20;

bool regularFile(const std::string& path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void setText(XJQINFO* info, int id, const char* value)
{
  if (!info || !value || id < 0 || id >= XJQINFO_TEXT_COUNT) return;
  const size_t n = strnlen(value, 4095);
  char* copy = static_cast<char*>(KVAlloc(n + 1));
  if (!copy) return;
  memcpy(copy, value, n);
  copy[n] = 0;
  KVFree(info->text[id]);
  info->text[id] = copy;
}

// The sidecar's text, empty when it cannot be read or is too large.
std::string readSidecar(const std::string& path)
{
  std::string text;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return text;
  if (fseek(f, 0, SEEK_END) == 0) {
    const long size = ftell(f);
    if (size > kMaxSidecarBytes) {
      ErrOut("WARNING(kvx_mov2): sidecar <%s> of %ld bytes is not read\n", path.c_str(), size);
    } else if (size > 0 && fseek(f, 0, SEEK_SET) == 0) {
      text.resize(size_t(size));
      if (fread(&text[0], 1, text.size(), f) != text.size()) text.clear();
    }
  }
  fclose(f);
  return text;
}

// The root "NonRealTimeMeta" of a parsed sidecar, or null.
const tinyxml2::XMLElement* metaRoot(tinyxml2::XMLDocument& doc, const std::string& text)
{
  if (text.empty() || doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return nullptr;
  const tinyxml2::XMLElement* root = doc.RootElement();
  return root && root->Name() && strcmp(root->Name(), "NonRealTimeMeta") == 0 ? root : nullptr;
}

// Element attributes the camera writes and the information texts they fill.
struct AttributeText {
  const char* element;
  const char* attribute;
  int id;
};

constexpr AttributeText kAttributeTexts[] = {
    {"Device", "manufacturer", 59}, {"Device", "modelName", 38},    {"Device", "serialNo", 64},
    {"Camera", "manufacturer", 59}, {"Camera", "modelName", 38},    {"Camera", "serialNo", 64},
    {"CreationDate", "value", 28},  {"TargetMaterial", "umidRef", 82}, {"VideoFrame", "videoCodec", 61},
};

} // namespace

std::string mov2SidecarPath(const std::string& moviePath)
{
  const size_t slash = moviePath.rfind('/');
  const size_t dot = moviePath.rfind('.');
  const std::string base =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? moviePath.substr(0, dot) : moviePath;
  for (const char* ext : {".xml", ".XML"})
    if (regularFile(base + "M01" + ext)) return base + "M01" + ext;
  return "";
}

int32_t mov2ReadCameraClipMetadata(const char* moviePath, XJQINFO* info)
{
  if (!moviePath || !info) return 0;
  const std::string path = mov2SidecarPath(moviePath);
  if (path.empty()) return 0;
  tinyxml2::XMLDocument doc;
  const tinyxml2::XMLElement* root = metaRoot(doc, readSidecar(path));
  if (!root) return 0;
  // Depth is bounded by the parser's own limit.
  for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement())
    for (const AttributeText& t : kAttributeTexts)
      if (strcmp(e->Name(), t.element) == 0)
        if (const char* v = e->Attribute(t.attribute)) setText(info, t.id, v);
  return 0;
}

// The sidecar's start timecode and device texts. The clip reader's answer
// does not matter: a sidecar it cannot use still opens.
void CMFmov2::readXdcamSidecar()
{
  const std::string path = mov2SidecarPath(fileName());
  if (path.empty()) return;
  (void)mov2ReadCameraClipMetadata(fileName(), &m_info);
  try {
    tinyxml2::XMLDocument doc;
    const tinyxml2::XMLElement* root = metaRoot(doc, readSidecar(path));
    if (!root) return;
    const tinyxml2::XMLElement* table = root->FirstChildElement("LtcChangeTable");
    const tinyxml2::XMLElement* change = table ? table->FirstChildElement("LtcChange") : nullptr;
    if (const char* value = change ? change->Attribute("value") : nullptr) {
      const double fps = m_vidInfo.scale ? double(m_vidInfo.rate) / m_vidInfo.scale : 0;
      const uint32_t type = m_timecodeTrack ? m_tcTypeA : vidGetTCType(fps);
      uint32_t frames = 0;
      if (tcconvTextToFrames(value, (type & 0xFFu) | 0x1100u, &frames) != TCCONV_ERROR) {
        m_startTC2 = int32_t(frames);
        if (!m_timecodeTrack || m_startTC == 0 || m_startTC == -1) {
          m_startTC = m_startTC2;
          m_tcTypeA = type;
          m_tcType = int32_t(type);
          m_timecodeTrack = 1;
        }
      } else {
        ErrOut("WARNING(kvx_mov2): sidecar <%s> has an unreadable LTC value \"%.32s\"\n", path.c_str(), value);
      }
    }
    if (const tinyxml2::XMLElement* device = root->FirstChildElement("Device")) {
      setText(&m_info, 59, device->Attribute("manufacturer"));
      setText(&m_info, 38, device->Attribute("modelName"));
      setText(&m_info, 64, device->Attribute("serialNo"));
    }
  } catch (...) {
    ErrOut("WARNING(kvx_mov2): sidecar <%s> could not be read\n", path.c_str());
  }
}
