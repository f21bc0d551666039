// The XML documents a package folder shares between interoperable master
// and digital cinema packages: the packing list (SMPTE ST 429-8), the
// asset map and the volume index (ST 429-9), and the small writer they
// and the playlists are written with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packagedigest.h"
#include "xml_writer.h"

namespace mxfpkg {

// Elements through the XML writer; the first failure is kept and every
// call after it does nothing. finish() closes the file: true when every
// byte reached it.
class XmlDoc {
public:
  explicit XmlDoc(const std::string& path);
  ~XmlDoc();
  XmlDoc(const XmlDoc&) = delete;
  XmlDoc& operator=(const XmlDoc&) = delete;
  void start(const char* name);
  void attribute(const char* name, const std::string& value);
  void text(const std::string& text);
  void end(const char* name);
  // An element holding only text.
  void leaf(const char* name, const std::string& text);
  bool finish(std::string* error);

private:
  std::string m_path;
  mxfw::XmlWriter* m_w = nullptr;
  bool m_ok = false;
};

// A file of the package: its name in the folder, urn:uuid identifier,
// MIME type and digest (size included).
struct PackageAsset {
  std::string fileName;
  std::string urn;
  std::string type;
  FileDigest digest;
};

struct PackageTexts {
  std::string issueDate; // "YYYY-MM-DDThh:mm:ss+00:00"
  std::string issuer;
  std::string creator;
  std::string annotation;
};

// What a playlist says of itself: its id, annotation, date, creator,
// title and content kind.
struct PlaylistTexts {
  std::string urn, annotation, issueDate, creator, title, kind;
};

// A playlist's content kind: the category when it is one the schemas
// know, else `fallback`.
std::string contentKind(const std::string& category, const char* fallback);

// Issue date text of a UTC time.
std::string issueDateText(int year, int month, int day, int hour, int minute, int second);

bool write_pkl(const std::string& path, const std::string& urn, const PackageTexts& texts,
               const std::vector<PackageAsset>& assets, std::string* error);
// The packing list first (flagged as one), then the assets; every path
// relative to the folder, one volume.
bool write_assetmap(const std::string& path, const std::string& urn, const PackageTexts& texts,
                    const PackageAsset& packingList, const std::vector<PackageAsset>& assets, std::string* error);
bool write_volindex(const std::string& path, std::string* error);

// The urn:uuid text of a new identifier, and of a 16-byte UUID.
std::string newUrn();
std::string uuidUrn(const uint8_t* uuid16);

} // namespace mxfpkg
