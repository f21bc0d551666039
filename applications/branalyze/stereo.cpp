// Stereo redirector file (.kv3d): pairs the reference (left) and the
// compared file (right), each with the frame the comparison started at, so
// the stereo plug-in can open the pair as one clip.
#include <stdio.h>
#include <string.h>

#include <tinyxml2.h>

#include "branalyze.h"
#include "kvutil.h"
#include "stereoredirector.h"

namespace branalyze {

namespace {

bool endsWith(const std::string& s, const char* tail)
{
  const size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

} // namespace

std::string stereoFileName(const std::string& t)
{
  if (t.size() > 6 && endsWith(t, ".qc.db")) return t.substr(0, t.size() - 6) + ".kv3d";
  if (t.size() > 4 && endsWith(t, ".db")) return t.substr(0, t.size() - 3) + ".kv3d";
  char drive[KV_MAX_DRIVE], folder[KV_MAX_DIR], name[KV_MAX_FNAME], ext[KV_MAX_EXT];
  char path[KV_MAX_PATH];
  if (kvOSSplitPath(t.c_str(), drive, folder, name, ext) != 0) return std::string();
  if (kvOSMakePath(path, drive, folder, name, ".kv3d") != 0) return std::string();
  return path;
}

bool readStereoEyes(const std::string& stereoPath, std::string* first, std::string* second)
{
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(stereoPath.c_str()) != tinyxml2::XML_SUCCESS) return false;
  const tinyxml2::XMLElement* root = doc.FirstChildElement("Stereo");
  if (!root) return false;
  const size_t slash = stereoPath.rfind('/');
  const std::string own = slash == std::string::npos ? std::string() : stereoPath.substr(0, slash + 1);
  std::string* out[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    const tinyxml2::XMLElement* e = root->FirstChildElement(i == 0 ? "File0" : "File1");
    const tinyxml2::XMLElement* name = e ? e->FirstChildElement("Name") : nullptr;
    if (!name || !name->GetText() || !*name->GetText()) return false;
    const std::string n = name->GetText();
    if (n.front() == '/') {
      *out[i] = n;
      continue;
    }
    const tinyxml2::XMLElement* dir = e->FirstChildElement("Dir");
    std::string d = dir && dir->GetText() ? dir->GetText() : own;
    if (!d.empty() && d.back() != '/') d += '/';
    *out[i] = d + n;
  }
  return true;
}

bool xmlEscape(const std::string& text, std::string* out) { return stereoredirector::xmlEscape(text, out); }

bool writeStereoFile(const std::string& stereoPath, const std::string& referenceFullPath,
                     const std::string& comparedFullPath, uint32_t first, uint32_t comparedFirst)
{
  // Not being able to pair the files does not spoil the comparison (the
  // writer logs why).
  return stereoredirector::write(stereoPath, {referenceFullPath, first}, {comparedFullPath, comparedFirst}, "", true,
                                 "branalyze");
}

} // namespace branalyze
