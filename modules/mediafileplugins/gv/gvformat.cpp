/*
 * Turns index bytes and XML descriptions into plain structures, without opening media files
 * itself. parseDescription collects the attributes of each track as text, and applyCompression and
 * applyVideoType then translate two of those texts into a Coding, in that order, since the second
 * adjusts frame sizes set by the first. parseIndex works independently and stops at the first
 * entry that does not fit the essence.
 */
#include "gvformat.h"

#include <string.h>

#include <algorithm>

#include <tinyxml2.h>

namespace gvfmt {

namespace {

std::string lower(std::string s)
{
  // The cast matters: tolower on a negative char is undefined, and bytes above 0x7F may be
  // negative.
  for (char& c : s) c = char(tolower((unsigned char)c));
  return s;
}

// The first element named `name` at or below `e`.
const tinyxml2::XMLElement* findElement(const tinyxml2::XMLElement* e, const char* name, int depth = 0)
{
  // The depth limit bounds the recursion on deeply nested input; elements more than 16 levels
  // below the start are not found.
  if (!e || depth > 16) return nullptr;
  if (strcmp(e->Name(), name) == 0) return e;
  for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
    if (const tinyxml2::XMLElement* f = findElement(c, name, depth + 1)) return f;
  return nullptr;
}

// Looks at the first matching element only, even if a later one has the attribute. A missing
// element or attribute leaves the Value unset, which differs from one set to empty text.
Value attributeBelow(const tinyxml2::XMLElement* track, const char* element, const char* attribute)
{
  Value v;
  const tinyxml2::XMLElement* e = findElement(track, element);
  const char* a = e ? e->Attribute(attribute) : nullptr;
  if (a) v.set = true, v.text = a;
  return v;
}

} // namespace

size_t parseIndex(const uint8_t* raw, size_t n, uint64_t essenceSize, std::vector<Entry>* out, uint32_t* largest)
{
  // A trailing piece shorter than 16 bytes is ignored.
  for (size_t i = 0; i + 16 <= n; i += 16) {
    Entry e;
    memcpy(&e.offset, &raw[i], 8);
    memcpy(&e.size, &raw[i + 8], 4);
    memcpy(&e.flags, &raw[i + 12], 4);
    // Testing the offset first keeps the subtraction from wrapping, and subtracting avoids the
    // overflow that offset + size could have. In an essence of 1000 bytes, offset 900 with size
    // 200 stops, as 200 exceeds 100. Entries of size 0 pass.
    if (e.size > kMaxFrameBytes || e.offset > essenceSize || e.size > essenceSize - e.offset) return i / 16;
    out->push_back(e);
    *largest = std::max(*largest, e.size);
  }
  return n / 16;
}

bool parseDescription(const tinyxml2::XMLDocument& doc, std::vector<Track>* tracks)
{
  const tinyxml2::XMLElement* asset = findElement(doc.RootElement(), "Asset");
  if (!asset || !findElement(asset, "Track")) return false;
  // Walks from the first Track found to its siblings; Track elements under another parent are not
  // collected.
  for (const tinyxml2::XMLElement* t = findElement(asset, "Track"); t; t = t->NextSiblingElement("Track")) {
    Track k;
    if (const char* type = t->Attribute("xsi:type")) k.type.set = true, k.type.text = type;
    k.file = attributeBelow(t, "MediaFile", "FileName");
    k.videoType = attributeBelow(t, "HiResFormat", "VideoType");
    k.compression = attributeBelow(t, "HiResFormat", "VideoCompressionType");
    k.duration = attributeBelow(t, "Segment", "Duration");
    k.audioType = attributeBelow(t, "HiResFormat", "AudioType");
    k.sampleRate = attributeBelow(t, "HiResFormat", "SampleRate");
    tracks->push_back(k);
  }
  return true;
}

bool parseDescriptionText(const char* xml, size_t n, std::vector<Track>* tracks)
{
  // The document may go at return, because each Track holds its own string copies.
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml, n) != tinyxml2::XML_SUCCESS) return false;
  return parseDescription(doc, tracks);
}

// An embedded zero byte is refused because c_str() would end there, and the name opened would
// differ from the name checked.
bool trackNameAllowed(const std::string& file)
{
  return !file.empty() && file.find('/') == std::string::npos && file.find('\0') == std::string::npos &&
         file != ".." && file != ".";
}

void applyCompression(const std::string& vc, Coding* k)
{
  // Names are matched without regard to case, and an unknown one takes the last branch. Codings
  // that set no fixedBytes leave the caller's value alone.
  const std::string c = lower(vc);
  if (c == "dvcprohd") k->compression = 0x64687664u, k->fixedBytes = 480000;
  else if (c == "dvcpro50") k->compression = 0x30357664u, k->fixedBytes = 240000;
  else if (c == "dvcpro25") k->compression = 0x35327664u, k->fixedBytes = 120000;
  else if (c == "mpeg2" || c == "imx50" || c == "imx40" || c == "imx30") k->compression = 0x3130374Du;
  else if (c == "avc") k->compression = 0x34363268u;
  else if (c == "avci50") k->compression = 0x61693536u, k->fixedBytes = 232448, k->stride = 232960;
  else if (c == "avci100") k->compression = 0x61693136u, k->fixedBytes = 472064, k->stride = 472576;
  else if (c == "dnxhd145" || c == "dnxhd") k->compression = 0x4156646Eu, k->fixedBytes = 606208;
  else k->compression = 0x3130374Du;
  // Frames lie back to back unless a branch gave a stride; the two avci ones have 512 bytes more
  // than the frame.
  if (!k->stride) k->stride = k->fixedBytes;
}

void applyVideoType(const std::string& vt, Coding* k)
{
  const std::string s = lower(vt);
  // compare answers 0 for equal, hence the negation; a shorter text simply does not match.
  if (!s.compare(0, 10, "format1080")) k->width = 1920, k->height = 1080;
  else if (!s.compare(0, 9, "format720")) k->width = 1280, k->height = 720, k->progressive = true;
  else if (!s.compare(0, 9, "format525")) k->width = 720, k->height = 480;
  else if (!s.compare(0, 9, "format625")) k->width = 720, k->height = 576;
  auto has = [&](const char* key) { return s.find(key) != std::string::npos; };
  // Fewer frames a second get more bytes each: 480000 * 30 / 25 = 576000. Stride is set along with
  // the size, and sizes not listed stay unchanged.
  auto scale25 = [&](bool fifty) {
    if (k->fixedBytes == 120000) k->fixedBytes = k->stride = 144000;
    else if (k->fixedBytes == 240000 && !fifty) k->fixedBytes = k->stride = 288000;
    else if (k->fixedBytes == 480000) k->fixedBytes = k->stride = 576000;
    else if (fifty && k->fixedBytes == 232448) k->fixedBytes = k->stride = 280576;
    else if (fifty && k->fixedBytes == 472064) k->fixedBytes = k->stride = 568320;
  };
  // The order of tests counts because they search the whole text: "format525" itself contains
  // "25", so 29_97 has to be tried earlier.
  if (has("29_97")) k->rate = 30000, k->scale = 1001;
  else if (has("59_94")) k->rate = 60000, k->scale = 1001;
  else if (has("23_98") || has("23_97")) k->rate = 24000, k->scale = 1001;
  else if (has("24")) k->rate = 24, k->scale = 1;
  else if (has("25")) k->rate = 25, k->scale = 1, scale25(false);
  else if (has("30")) k->rate = 30, k->scale = 1;
  else if (has("50")) k->rate = 50, k->scale = 1, scale25(true);
  else if (has("60")) k->rate = 60, k->scale = 1;
}

} // namespace gvfmt
