// What the OP-Atom writer's tests share: quoting, the pictures' sums of a
// file as ffmpeg decodes them, and a header metadata written alone.
#pragma once

#include <mxf.h>
#include <mxf_avid.h>
#include <mxflib.h>
#include <mxfpp.h>
#include <toolrun.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace mxf5test {

inline std::string q(const std::string& s) { return "'" + s + "'"; }

// The framemd5 sums only: the header comments name the container's time
// base, which differs between a raw stream and a file.
inline std::string pictureSums(const std::string& path)
{
  const std::string all = lumrixtest::run("ffmpeg -v error -i " + q(path) + " -map 0:v -f framemd5 - 2>/dev/null");
  std::string out;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(at, end - at);
    if (!line.empty() && line[0] != '#') out += line.substr(line.rfind(',') + 1) + "\n";
    at = end + 1;
  }
  return out;
}

// A file's partition packs as its KLV walk meets them: where each lies,
// its kind (2 header, 3 body, 4 footer) and the offsets it records.
struct PartitionPack {
  uint64_t at = 0, thisPartition = 0, previousPartition = 0;
  int kind = 0;
};
inline std::vector<PartitionPack> partitionPacks(const std::string& path)
{
  std::vector<PartitionPack> out;
  const std::string b = lumrixtest::slurp(path);
  auto be = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | uint8_t(b[at + size_t(i)]);
    return v;
  };
  static const uint8_t kPrefix[13] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01};
  size_t at = 0;
  while (at + 17 <= b.size()) {
    uint64_t len = uint8_t(b[at + 16]);
    size_t value = at + 17;
    if (len & 0x80) {
      const int n = int(len & 0x7f);
      if (n > 8 || value + size_t(n) > b.size()) break;
      len = be(value, n);
      value += size_t(n);
    }
    const uint8_t kind = uint8_t(b[at + 13]);
    if (memcmp(b.data() + at, kPrefix, sizeof kPrefix) == 0 && kind >= 2 && kind <= 4 && value + 32 <= b.size()) {
      PartitionPack p;
      p.at = at;
      p.kind = kind;
      p.thisPartition = be(value + 8, 8);
      p.previousPartition = be(value + 16, 8);
      out.push_back(p);
    }
    if (len > b.size() - value) break;
    at = value + size_t(len);
  }
  return out;
}

// A new temporary file holding a closed complete header partition with the
// header metadata; its path, or "" when it could not be made.
inline std::string writeHeaderFile(mxfpp::HeaderMetadata* hm)
{
  char path[] = "/tmp/mxf5-header-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  close(fd);
  std::unique_ptr<mxfpp::File> file(mxfpp::File::openNew(path));
  mxfpp::Partition& header = file->createPartition();
  header.setKey(MXF_HEADER_PARTITION, MXF_CLOSED_COMPLETE);
  header.setVersion(1, 2);
  header.write(file.get());
  hm->write(file.get(), &header, 0);
  file->updatePartitions();
  if (!file->close()) {
    unlink(path);
    return "";
  }
  return path;
}

inline std::string hexOf(const std::vector<uint8_t>& b)
{
  static const char* digits = "0123456789ABCDEF";
  std::string out = "0x";
  for (uint8_t c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline bool keyIs(const mxflib::MDObjectPtr& o, const mxfKey& k) { return std::equal(k.octet, k.octet + 16, o->GetUL().b); }

// The packages of an MXF or AAF file's header metadata as the MXF
// library reads them: the material package's tracks (length and the
// source package each names), every source package (UID, name, its
// descriptor's length and the locator's URL; the tape's descriptor is an
// ImportDescriptor), and the tape's timecode start.
struct PackageView {
  struct MaterialTrack {
    int64_t duration = -1;
    std::string source;
  };
  struct SourcePackage {
    std::string uid, name, url;
    bool tape = false;
    int64_t containerDuration = -1, startPosition = -1;
  };
  bool read = false;
  std::string material;
  std::vector<MaterialTrack> tracks;
  std::vector<SourcePackage> sources;
  int64_t startTimecode = -1;
};

inline mxflib::MDObjectPtr firstComponent(const mxflib::MDObjectPtr& track)
{
  auto seqRef = track ? track->Child("Sequence") : nullptr;
  auto seq = seqRef ? seqRef->GetLink() : nullptr;
  auto parts = seq ? seq->Child("StructuralComponents") : nullptr;
  if (!parts || parts->Children().empty()) return nullptr;
  return parts->Children()[0]->GetLink();
}

inline PackageView readPackages(const std::string& path)
{
  PackageView v;
  auto reader = std::make_shared<mxflib::MXFFile>();
  if (!reader->Open(path)) return v;
  mxflib::PartitionPtr partition = reader->ReadPartition();
  if (!partition || partition->ReadMetadata() == 0) return v;
  v.read = true;
  for (const auto& o : partition->AllMetadata()) {
    if (keyIs(o, g_MaterialPackage_set_key)) {
      v.material = hexOf(o->Child("PackageUID")->GetData());
      for (const auto& t : o->Child("Tracks")->Children()) {
        PackageView::MaterialTrack m;
        auto clip = firstComponent(t->GetLink());
        if (clip) {
          m.duration = clip->GetInt64("Duration", -1);
          if (clip->Child("SourcePackageID")) m.source = hexOf(clip->Child("SourcePackageID")->GetData());
        }
        v.tracks.push_back(m);
      }
    }
    if (keyIs(o, g_TimecodeComponent_set_key)) v.startTimecode = o->GetInt64("StartTimecode", -1);
    if (!keyIs(o, g_SourcePackage_set_key)) continue;
    PackageView::SourcePackage p;
    p.uid = hexOf(o->Child("PackageUID")->GetData());
    p.name = o->GetString("Name", "");
    auto descriptor = o->Child("Descriptor") ? o->Child("Descriptor")->GetLink() : nullptr;
    p.tape = descriptor && keyIs(descriptor, g_ImportDescriptor_set_key);
    if (descriptor) {
      p.containerDuration = descriptor->GetInt64("ContainerDuration", -1);
      auto locators = descriptor->Child("Locators");
      if (locators && !locators->Children().empty() && locators->Children()[0]->GetLink())
        p.url = locators->Children()[0]->GetLink()->GetString("URLString", "");
    }
    auto tracks = o->Child("Tracks");
    if (tracks && !tracks->Children().empty())
      if (auto clip = firstComponent(tracks->Children()[0]->GetLink())) p.startPosition = clip->GetInt64("StartPosition", -1);
    v.sources.push_back(p);
  }
  return v;
}

} // namespace mxf5test
