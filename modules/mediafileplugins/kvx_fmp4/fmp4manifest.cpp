// DASH manifests through tinyxml2.
#include "fmp4manifest.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <tinyxml2.h>

#include "kvlog.h"

namespace fmp4 {

namespace {

// The first element's value goes before the second's. Either element may be null, and null comes
// back when neither has the attribute.
const char* Attr(const tinyxml2::XMLElement* a, const tinyxml2::XMLElement* b, const char* name)
{
  const char* v = a ? a->Attribute(name) : nullptr;
  if (!v && b) v = b->Attribute(name);
  return v;
}

// "30000/1001" gives about 29.97, and "25" gives 25 through atof. A zero denominator also ends in
// atof, so "30/0" gives 30; null gives 0.
double Rate(const char* text)
{
  if (!text) return 0;
  unsigned num = 0, den = 0;
  if (sscanf(text, "%u/%u", &num, &den) == 2 && den) return double(num) / den;
  return atof(text);
}

void ReadStream(const std::string& folder, const tinyxml2::XMLElement* set, const tinyxml2::XMLElement* rep,
                ManifestStream* s)
{
  // Set even when the file is refused below, so a later set of the same kind does not take this
  // one's place; the file name is then empty.
  s->present = true;
  const tinyxml2::XMLElement* base = rep ? rep->FirstChildElement("BaseURL") : nullptr;
  if (base && base->GetText()) {
    s->file = FileInsideFolder(folder, base->GetText());
    if (s->file.empty())
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_fmp4): %s %s\n", "BaseURL is no file inside the clip's folder:",
                base->GetText());
  }
  const char* v;
  if ((v = Attr(rep, set, "width"))) s->width = uint32_t(atoi(v));
  if ((v = Attr(rep, set, "height"))) s->height = uint32_t(atoi(v));
  s->frameRate = Rate(Attr(rep, set, "frameRate"));
  if ((v = Attr(rep, set, "audioSamplingRate")) || (v = Attr(rep, set, "sampleRate"))) s->sampleRate = uint32_t(atoi(v));
  if (!rep) return;
  if (const tinyxml2::XMLElement* list = rep->FirstChildElement("SegmentList")) {
    // Only the start of each range is kept: strtoull stops at the dash, so "800-1203" gives 800.
    for (const tinyxml2::XMLElement* u = list->FirstChildElement("SegmentURL"); u;
         u = u->NextSiblingElement("SegmentURL"))
      if (const char* r = u->Attribute("indexRange")) s->indexStarts.push_back(strtoull(r, nullptr, 10));
  } else if (const tinyxml2::XMLElement* sb = rep->FirstChildElement("SegmentBase")) {
    if (const char* r = sb->Attribute("indexRange")) s->indexStarts.push_back(strtoull(r, nullptr, 10));
  }
}

} // namespace

std::string FileInsideFolder(const std::string& folder, const std::string& relative)
{
  if (relative.empty() || relative[0] == '/' || relative.find("://") != std::string::npos) return {};
  // Refuses a part between slashes that is exactly "..": "a/../b" fails, "a..b" passes.
  for (size_t at = 0; at <= relative.size();) {
    const size_t end = std::min(relative.find('/', at), relative.size());
    if (relative.compare(at, end - at, "..") == 0 && end - at == 2) return {};
    at = end + 1;
  }
  char base[PATH_MAX], full[PATH_MAX];
  // realpath resolves symbolic links and fails for a missing file, so the prefix test below
  // compares true locations and also refuses a link that leads out of the folder.
  if (!realpath(folder.empty() ? "." : folder.c_str(), base)) return {};
  const std::string joined = std::string(base) + "/" + relative;
  if (!realpath(joined.c_str(), full)) return {};
  const size_t n = strlen(base);
  struct stat st;
  // The character after the prefix must be a slash, or "/clips2/a.mp4" would count as inside
  // "/clips". The root folder is exempt, since its own slash already ends the prefix.
  if (strncmp(full, base, n) != 0 || (full[n] != '/' && strcmp(base, "/") != 0) || stat(full, &st) != 0 ||
      !S_ISREG(st.st_mode))
    return {};
  return full;
}

// Parses the whole document but logs nothing on failure, so it can probe files that are not XML.
bool IsManifest(const std::string& path)
{
  tinyxml2::XMLDocument doc;
  return doc.LoadFile(path.c_str()) == tinyxml2::XML_SUCCESS && doc.RootElement() &&
         strcmp(doc.RootElement()->Name(), "MPD") == 0;
}

bool ReadManifest(const std::string& path, Manifest* out)
{
  *out = Manifest{};
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_fmp4): %s %s\n", "The manifest does not load:", doc.ErrorStr());
    return false;
  }
  const tinyxml2::XMLElement* mpd = doc.RootElement();
  if (!mpd || strcmp(mpd->Name(), "MPD") != 0) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_fmp4): %s\n", "The manifest has no MPD element");
    return false;
  }
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  // Only the first Period is read, and the walk ends once both kinds are found.
  const tinyxml2::XMLElement* period = mpd->FirstChildElement("Period");
  for (const tinyxml2::XMLElement* set = period ? period->FirstChildElement("AdaptationSet") : nullptr;
       set && !(out->video.present && out->audio.present); set = set->NextSiblingElement("AdaptationSet")) {
    // A type on the set covers its representations, of which only the first is read. Without one,
    // each representation is tested by its own type. Either way the first match of a kind wins.
    const char* mime = set->Attribute("mimeType");
    if (mime) {
      const tinyxml2::XMLElement* rep = set->FirstChildElement("Representation");
      if (!strcasecmp(mime, "video/mp4") && !out->video.present) ReadStream(folder, set, rep, &out->video);
      if (!strcasecmp(mime, "audio/mp4") && !out->audio.present) ReadStream(folder, set, rep, &out->audio);
      continue;
    }
    for (const tinyxml2::XMLElement* rep = set->FirstChildElement("Representation"); rep;
         rep = rep->NextSiblingElement("Representation")) {
      const char* m = rep->Attribute("mimeType");
      if (!m) continue;
      if (!strcasecmp(m, "video/mp4") && !out->video.present) ReadStream(folder, set, rep, &out->video);
      if (!strcasecmp(m, "audio/mp4") && !out->audio.present) ReadStream(folder, set, rep, &out->audio);
    }
  }
  // Also true when no stream matched; the present flags tell.
  return true;
}

} // namespace fmp4
