#include "kvMXF7Utils.h"

namespace mxfpkg {

namespace {

const char kCplNamespace[] = "http://www.smpte-ra.org/schemas/429-7/2006/CPL";

void asset(XmlDoc& d, const DcpPlaylist& c, const PackageAsset& a, const char* kind, bool picture)
{
  const std::string rate = std::to_string(c.rate) + " 1";
  d.start(kind);
  d.leaf("Id", a.urn);
  d.leaf("AnnotationText", c.texts.annotation);
  d.leaf("EditRate", rate);
  d.leaf("IntrinsicDuration", std::to_string(c.duration));
  d.leaf("EntryPoint", "0");
  d.leaf("Duration", std::to_string(c.duration));
  if (picture) {
    d.leaf("FrameRate", rate);
    d.leaf("ScreenAspectRatio", std::to_string(c.width) + " " + std::to_string(c.height));
  }
  d.leaf("Hash", a.digest.hash);
  d.end(kind);
}

} // namespace

bool write_dcp_cpl(const std::string& path, const DcpPlaylist& c, std::string* error)
{
  XmlDoc d(path);
  d.start("CompositionPlaylist");
  d.attribute("xmlns", kCplNamespace);
  d.leaf("Id", c.texts.urn);
  d.leaf("AnnotationText", c.texts.annotation);
  d.leaf("IssueDate", c.texts.issueDate);
  d.leaf("Creator", c.texts.creator);
  d.leaf("ContentTitleText", c.texts.title);
  d.leaf("ContentKind", c.texts.kind);
  d.start("ContentVersion");
  d.leaf("Id", newUrn());
  d.leaf("LabelText", "Default version label");
  d.end("ContentVersion");
  d.start("RatingList");
  d.end("RatingList");
  d.start("ReelList");
  d.start("Reel");
  d.leaf("Id", newUrn());
  d.start("AssetList");
  asset(d, c, c.picture, "MainPicture", true);
  if (c.withSound) asset(d, c, c.sound, "MainSound", false);
  d.end("AssetList");
  d.end("Reel");
  d.end("ReelList");
  d.end("CompositionPlaylist");
  return d.finish(error);
}

} // namespace mxfpkg
