// Stereo redirector file (.kv3d): pairs the reference (left) and the
// compared file (right), each with the frame the comparison started at, so
// the stereo plug-in can open the pair as one clip.
#include <stdio.h>
#include <string.h>

#include "branalyze.h"
#include "kvutil.h"

namespace branalyze {

namespace {

constexpr const char* kDocumentation = "https://docs.corvane.com/formats/kv3d.html";

bool endsWith(const std::string& s, const char* tail)
{
  const size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Dir (folder with its separator) and Name (name and extension) of a path.
bool dirAndName(const std::string& path, std::string* dir, std::string* name)
{
  char drive[KV_MAX_DRIVE], folder[KV_MAX_DIR], base[KV_MAX_FNAME], ext[KV_MAX_EXT];
  char joined[KV_MAX_PATH];
  if (kvOSSplitPath(path.c_str(), drive, folder, base, ext) != 0) return false;
  if (kvOSMakePath(joined, drive, folder, nullptr, nullptr) != 0) return false;
  *dir = joined;
  *name = std::string(base) + ext;
  return true;
}

bool fileElement(std::string* xml, const char* element, const std::string& path, uint32_t offset)
{
  std::string dir, name, dirX, nameX;
  if (!dirAndName(path, &dir, &name) || !xmlEscape(dir, &dirX) || !xmlEscape(name, &nameX)) return false;
  *xml += std::string("\t<") + element + ">\n";
  *xml += "\t\t<Dir>" + dirX + "</Dir>\n";
  *xml += "\t\t<Name>" + nameX + "</Name>\n";
  if (offset != 0) *xml += "\t\t<Offset>" + std::to_string(offset) + "</Offset>\n";
  *xml += std::string("\t</") + element + ">\n";
  return true;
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

bool xmlEscape(const std::string& text, std::string* out)
{
  out->clear();
  out->reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
    case '&': *out += "&amp;"; break;
    case '<': *out += "&lt;"; break;
    case '>': *out += "&gt;"; break;
    case '"': *out += "&quot;"; break;
    case '\'': *out += "&apos;"; break;
    case '\t': *out += "&#9;"; break;
    case '\n': *out += "&#10;"; break;
    case '\r': *out += "&#13;"; break;
    default:
      if (c < 0x20 || c == 0x7F) return false;
      *out += (char)c;
    }
  }
  return true;
}

bool writeStereoFile(const std::string& stereoPath, const std::string& referenceFullPath,
                     const std::string& comparedFullPath, uint32_t first, uint32_t comparedFirst)
{
  if (stereoPath.empty()) return false;
  // Paths are UTF-8 on this system, so the file says so.
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
  xml += "<!-- Corvane Stereo file redirector -->\n";
  xml += std::string("<!-- Documentation:  ") + kDocumentation + " -->\n";
  xml += "<Stereo>\n";
  xml += "\t<!-- First/Left file -->\n";
  bool ok = fileElement(&xml, "File0", referenceFullPath, first);
  xml += "\t<!-- Second/Right file -->\n";
  ok = ok && fileElement(&xml, "File1", comparedFullPath, comparedFirst);
  xml += "</Stereo>\n";
  if (!ok) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(branalyze): a source path cannot be written into %s; not written",
              stereoPath.c_str());
    return false;
  }
  FILE* f = fopen(stereoPath.c_str(), "wb");
  if (!f) {
    // Not being able to pair the files does not spoil the comparison.
    ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(branalyze): cannot create stereo file %s", stereoPath.c_str());
    return false;
  }
  const bool written = fwrite(xml.data(), 1, xml.size(), f) == xml.size();
  const bool closed = fclose(f) == 0;
  if (!written || !closed) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(branalyze): writing stereo file %s failed", stereoPath.c_str());
    return false;
  }
  return true;
}

} // namespace branalyze
