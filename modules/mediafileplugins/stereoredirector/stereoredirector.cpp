/*
 * Builds a small XML text that names two picture files and an optional audio file, and saves it in
 * one go. write() assembles the whole text in memory and passes each eye's path through
 * fileElement, which splits it into folder and name and escapes both. A path that cannot be split
 * or escaped turns the running ok flag false, and the target is then not opened, so an existing
 * file keeps its contents. Output starts only after that check, and both the byte count and the
 * close must succeed.
 */
#include "stereoredirector.h"

#include <stdio.h>
#include <string.h>

#include "kvutil.h"

namespace stereoredirector {

namespace {

constexpr const char* kDocumentation = "https://docs.corvane.com/formats/kv3d.html";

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

bool fileElement(std::string* xml, const char* element, const std::string& path, uint32_t offset, bool withFolder)
{
  std::string dir, name, dirX, nameX;
  if (!dirAndName(path, &dir, &name) || !xmlEscape(dir, &dirX) || !xmlEscape(name, &nameX)) return false;
  *xml += std::string("\t<") + element + ">\n";
  if (withFolder && !dir.empty()) *xml += "\t\t<Dir>" + dirX + "</Dir>\n";
  *xml += "\t\t<Name>" + nameX + "</Name>\n";
  if (offset != 0) *xml += "\t\t<Offset>" + std::to_string(offset) + "</Offset>\n";
  *xml += std::string("\t</") + element + ">\n";
  return true;
}

} // namespace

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
    // An XML parser turns a raw carriage return into a line feed when it reads the file, so it is
    // written as a character reference.
    case '\r': *out += "&#13;"; break;
    default:
      // c is unsigned, so the bytes of a UTF-8 sequence (0x80 and up) pass unchanged here instead
      // of comparing as negative and being refused.
      if (c < 0x20 || c == 0x7F) return false;
      *out += (char)c;
    }
  }
  return true;
}

bool write(const std::string& path, const Eye& first, const Eye& second, const std::string& audio, bool withFolders,
           const char* tag)
{
  if (path.empty()) return false;
  // Paths are UTF-8 on this system, so the file says so.
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
  xml += "<!-- Corvane Stereo file redirector -->\n";
  xml += std::string("<!-- Documentation:  ") + kDocumentation + " -->\n";
  xml += "<Stereo>\n";
  xml += "\t<!-- First/Left file -->\n";
  bool ok = fileElement(&xml, "File0", first.path, first.offset, withFolders);
  xml += "\t<!-- Second/Right file -->\n";
  ok = ok && fileElement(&xml, "File1", second.path, second.offset, withFolders);
  if (!audio.empty()) {
    std::string audioX;
    ok = ok && xmlEscape(audio, &audioX);
    xml += "\t<AudioFile>\n\t\t<Name>" + audioX + "</Name>\n\t</AudioFile>\n";
  }
  xml += "</Stereo>\n";
  if (!ok) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(%s): a source path cannot be written into %s; not written", tag,
              path.c_str());
    return false;
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(%s): cannot create stereo file %s", tag, path.c_str());
    return false;
  }
  const bool written = fwrite(xml.data(), 1, xml.size(), f) == xml.size();
  // The close runs even after a short write, and its own result counts because buffered bytes may
  // reach the disk only then.
  const bool closed = fclose(f) == 0;
  if (!written || !closed) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(%s): writing stereo file %s failed", tag, path.c_str());
    return false;
  }
  return true;
}

} // namespace stereoredirector
