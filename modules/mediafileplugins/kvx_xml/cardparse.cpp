#include "cardparse.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <tinyxml2.h>

namespace card {

namespace {

const char* attr(const tinyxml2::XMLElement* e, const char* name)
{
  const char* v = e ? e->Attribute(name) : nullptr;
  return v ? v : "";
}

// A location relative to the card root ("./Clip/C0001.MXF").
std::string relative(const std::string& location)
{
  std::string s = location;
  for (char& c : s)
    if (c == '\\') c = '/';
  while (s.rfind("./", 0) == 0) s.erase(0, 2);
  while (!s.empty() && s[0] == '/') s.erase(0, 1);
  return s;
}

} // namespace

std::string upper(std::string s)
{
  for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
  return s;
}

bool startsNoCase(const std::string& s, const char* prefix)
{
  return strncasecmp(s.c_str(), prefix, strlen(prefix)) == 0;
}

bool profileClips(const tinyxml2::XMLDocument& doc, const std::string& base, std::vector<Clip>* out)
{
  const tinyxml2::XMLElement* mp = doc.FirstChildElement("MediaProfile");
  const tinyxml2::XMLElement* contents = mp ? mp->FirstChildElement("Contents") : nullptr;
  if (!contents) return false;
  for (const tinyxml2::XMLElement* m = contents->FirstChildElement("Material"); m; m = m->NextSiblingElement()) {
    std::string type = attr(m, "type"), location = attr(m, "uri");
    if (const tinyxml2::XMLElement* comp = m->FirstChildElement("Component")) {
      type = attr(comp, "type");
      if (comp->Attribute("uri")) location = attr(comp, "uri");
    }
    if (type.empty() || location.empty()) continue;
    Clip c;
    if (startsNoCase(type, "MP4") || startsNoCase(type, "MXF")) {
      c.kind = 1;
      // The file's extension is the type's text.
      std::string rel = relative(location);
      const size_t dot = rel.rfind('.'), slash = rel.rfind('/');
      if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) rel.erase(dot);
      c.path = base + rel + "." + type.substr(0, 3);
    } else if (startsNoCase(type, "PD-EDL")) {
      c.kind = 2;
      if (m->Attribute("uri")) location = attr(m, "uri");
      std::string rel = relative(location);
      const size_t at = upper(rel).find("XDROOT/");
      if (at != std::string::npos) rel.erase(0, at + 7);
      c.path = base + rel;
    } else {
      continue;
    }
    c.umid = std::string(attr(m, "umid")).substr(0, 64);
    c.duration = atoi(attr(m, "dur"));
    out->push_back(c);
  }
  return true;
}

void smilRefs(const tinyxml2::XMLDocument& doc, std::vector<Clip>* out)
{
  const tinyxml2::XMLElement* smil = doc.FirstChildElement("smil");
  const tinyxml2::XMLElement* body = smil ? smil->FirstChildElement("body") : nullptr;
  const tinyxml2::XMLElement* par = body ? body->FirstChildElement("par") : nullptr;
  if (!par) return;
  for (const tinyxml2::XMLElement* r = par->FirstChildElement("ref"); r; r = r->NextSiblingElement()) {
    // "urn:smpte:umid:" and the 64 digits of the identifier.
    const std::string src = attr(r, "src");
    Clip c;
    c.umid = src.size() > 15 ? src.substr(15, 64) : std::string();
    out->push_back(c);
  }
}

} // namespace card
