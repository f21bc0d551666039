#include "kvMXF15Utils.h"

namespace mxfpkg {

namespace {

const char kCplNamespace[] = "http://www.smpte-ra.org/schemas/2067-3/2013";
const char kCoreNamespace[] = "http://www.smpte-ra.org/schemas/2067-2/2013";
const char kXsiNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";
const char kApplication[] = "http://www.smpte-ra.org/schemas/2067-21/2014";

void resource(XmlDoc& d, const ImfPlaylist& c, const ImfResource& r, const char* sequence)
{
  d.start(sequence);
  d.attribute("xmlns:cc", kCoreNamespace);
  d.leaf("Id", newUrn());
  d.leaf("TrackId", newUrn());
  d.start("ResourceList");
  d.start("Resource");
  d.attribute("xsi:type", "TrackFileResourceType");
  d.leaf("Id", newUrn());
  d.leaf("Annotation", c.texts.annotation);
  d.leaf("EditRate", std::to_string(r.rate) + " " + std::to_string(r.scale));
  d.leaf("IntrinsicDuration", std::to_string(r.duration));
  d.leaf("EntryPoint", "0");
  d.leaf("SourceDuration", std::to_string(r.duration));
  d.leaf("SourceEncoding", r.sourceEncoding);
  d.leaf("TrackFileId", r.asset.urn);
  d.leaf("Hash", r.asset.digest.hash);
  d.end("Resource");
  d.end("ResourceList");
  d.end(sequence);
}

} // namespace

bool write_cpl(const std::string& path, const ImfPlaylist& c, std::string* error)
{
  XmlDoc d(path);
  d.start("CompositionPlaylist");
  d.attribute("xmlns", kCplNamespace);
  d.attribute("xmlns:xsi", kXsiNamespace);
  d.leaf("Id", c.texts.urn);
  d.leaf("Annotation", c.texts.annotation);
  d.leaf("IssueDate", c.texts.issueDate);
  d.leaf("Creator", c.texts.creator);
  d.leaf("ContentTitle", c.texts.title);
  d.leaf("ContentKind", c.texts.kind);
  d.start("ContentVersionList");
  d.start("ContentVersion");
  d.leaf("Id", newUrn());
  d.leaf("LabelText", "Default version label");
  d.end("ContentVersion");
  d.end("ContentVersionList");
  d.start("CompositionTimecode");
  d.leaf("TimecodeDropFrame", "0");
  d.leaf("TimecodeRate", std::to_string(c.timecodeRate));
  d.leaf("TimecodeStartAddress", "00:00:00:00");
  d.end("CompositionTimecode");
  d.leaf("EditRate", std::to_string(c.rate) + " " + std::to_string(c.scale));
  d.start("ExtensionProperties");
  d.start("cc:ApplicationIdentification");
  d.attribute("xmlns:cc", kCoreNamespace);
  d.text(kApplication);
  d.end("cc:ApplicationIdentification");
  d.end("ExtensionProperties");
  d.start("SegmentList");
  d.start("Segment");
  d.leaf("Id", newUrn());
  d.start("SequenceList");
  if (c.withPicture) resource(d, c, c.picture, "cc:MainImageSequence");
  if (c.withSound) resource(d, c, c.sound, "cc:MainAudioSequence");
  d.end("SequenceList");
  d.end("Segment");
  d.end("SegmentList");
  d.end("CompositionPlaylist");
  return d.finish(error);
}

} // namespace mxfpkg
