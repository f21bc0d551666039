#include "packagedocs.h"

#include <cerrno>
#include <cstring>

#include "mxf.h"
#include "mxfurn.h"

namespace mxfpkg {

namespace {

const char kPklNamespace[] = "http://www.smpte-ra.org/schemas/429-8/2007/PKL";
const char kAssetMapNamespace[] = "http://www.smpte-ra.org/schemas/429-9/2007/AM";

} // namespace

XmlDoc::XmlDoc(const std::string& path) : m_path(path) { m_ok = mxfw::xml_writer_open(path.c_str(), &m_w) == 1; }

XmlDoc::~XmlDoc() { mxfw::xml_writer_close(&m_w); }

void XmlDoc::start(const char* name) { m_ok = m_ok && mxfw::xml_writer_element_start(m_w, name) == 1; }

void XmlDoc::attribute(const char* name, const std::string& value)
{
  m_ok = m_ok && mxfw::xml_writer_attribute(m_w, name, value.c_str()) == 1;
}

void XmlDoc::end(const char* name) { m_ok = m_ok && mxfw::xml_writer_element_end(m_w, name) == 1; }

void XmlDoc::text(const std::string& text) { m_ok = m_ok && mxfw::xml_writer_character_data(m_w, text.c_str()) == 1; }

void XmlDoc::leaf(const char* name, const std::string& text)
{
  start(name);
  this->text(text);
  end(name);
}

bool XmlDoc::finish(std::string* error)
{
  // The writer's close ends the last line; a full disk shows in the flush.
  errno = 0;
  bool ok = m_ok && m_w && fputs("\r\n", m_w->file) >= 0 && fflush(m_w->file) == 0 && !ferror(m_w->file);
  if (m_w) {
    ok = fclose(m_w->file) == 0 && ok;
    m_w->file = nullptr;
    mxfw::xml_writer_close(&m_w);
  }
  if (!ok) *error = "writing " + m_path + " failed" + (errno ? std::string(": ") + strerror(errno) : std::string());
  return ok;
}

std::string contentKind(const std::string& category, const char* fallback)
{
  static const char* const kKinds[] = {"feature", "trailer", "test",         "teaser", "rating",
                                       "advertisement", "short", "transitional", "psa", "policy"};
  for (const char* k : kKinds)
    if (category == k) return category;
  return fallback;
}

std::string issueDateText(int year, int month, int day, int hour, int minute, int second)
{
  char b[64];
  snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", year, month, day, hour, minute, second);
  return b;
}

std::string newUrn()
{
  mxfUMID u;
  mxf_generate_umid(&u);
  char b[kUrnUuidSize];
  format_urn_uuid(b, u.octet);
  return b;
}

std::string uuidUrn(const uint8_t* uuid16)
{
  uint8_t umid[32] = {};
  memcpy(umid + 16, uuid16, 16);
  char b[kUrnUuidSize];
  format_urn_uuid(b, umid);
  return b;
}

bool write_pkl(const std::string& path, const std::string& urn, const PackageTexts& texts,
               const std::vector<PackageAsset>& assets, std::string* error)
{
  XmlDoc d(path);
  d.start("PackingList");
  d.attribute("xmlns", kPklNamespace);
  d.leaf("Id", urn);
  d.leaf("AnnotationText", texts.annotation);
  d.leaf("IssueDate", texts.issueDate);
  d.leaf("Issuer", texts.issuer);
  d.leaf("Creator", texts.creator);
  d.start("AssetList");
  for (const PackageAsset& a : assets) {
    d.start("Asset");
    d.leaf("Id", a.urn);
    d.leaf("AnnotationText", a.fileName);
    d.leaf("Hash", a.digest.hash);
    d.leaf("Size", std::to_string(a.digest.size));
    d.leaf("Type", a.type);
    d.end("Asset");
  }
  d.end("AssetList");
  d.end("PackingList");
  return d.finish(error);
}

bool write_assetmap(const std::string& path, const std::string& urn, const PackageTexts& texts,
                    const PackageAsset& packingList, const std::vector<PackageAsset>& assets, std::string* error)
{
  XmlDoc d(path);
  d.start("AssetMap");
  d.attribute("xmlns", kAssetMapNamespace);
  d.leaf("Id", urn);
  d.leaf("Creator", texts.creator);
  d.leaf("VolumeCount", "1");
  d.leaf("IssueDate", texts.issueDate);
  d.leaf("Issuer", texts.issuer);
  d.start("AssetList");
  const auto asset = [&](const PackageAsset& a, bool pkl) {
    d.start("Asset");
    d.leaf("Id", a.urn);
    if (pkl) d.leaf("PackingList", "true");
    d.start("ChunkList");
    d.start("Chunk");
    d.leaf("Path", a.fileName);
    d.leaf("VolumeIndex", "1");
    d.leaf("Offset", "0");
    d.leaf("Length", std::to_string(a.digest.size));
    d.end("Chunk");
    d.end("ChunkList");
    d.end("Asset");
  };
  asset(packingList, true);
  for (const PackageAsset& a : assets) asset(a, false);
  d.end("AssetList");
  d.end("AssetMap");
  return d.finish(error);
}

bool write_volindex(const std::string& path, std::string* error)
{
  XmlDoc d(path);
  d.start("VolumeIndex");
  d.attribute("xmlns", kAssetMapNamespace);
  d.leaf("Index", "1");
  d.end("VolumeIndex");
  return d.finish(error);
}

} // namespace mxfpkg
