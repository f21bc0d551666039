// Pre-scans of KLV-coded AAF files and AS-02 bundles: the partition pass
// and the track walks that turn source package locators into the paths of
// the essence files.
#include "mxfparse.h"

#include "kvlog.h"
#include "kvos.h"

#include <cstring>
#include <sys/stat.h>

using namespace mxflib;

namespace {

enum TrackClass { kNone, kPicture, kSound, kData, kOtherData, kLegacyPicture, kLegacySound };

TrackClass Classify(const DataChunk& d)
{
  if (d.size() < 16) return kNone;
  static const uint8_t base[12] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x01, 0x03, 0x02, 0x02};
  static const uint8_t other[16] = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                                    0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00};
  static const uint8_t legacyPicture[16] = {0x80, 0x7D, 0x00, 0x60, 0x08, 0x14, 0x3E, 0x6F,
                                            0x6F, 0x3C, 0x8C, 0xE1, 0x6C, 0xEF, 0x11, 0xD2};
  static const uint8_t legacySound[16] = {0x80, 0x7D, 0x00, 0x60, 0x08, 0x14, 0x3E, 0x6F,
                                          0x78, 0xE1, 0xEB, 0xE1, 0x6C, 0xEF, 0x11, 0xD2};
  const uint8_t* v = d.data();
  if (std::memcmp(v, base, 12) == 0 && v[13] == 0 && v[14] == 0 && v[15] == 0) {
    if (v[12] == 1) return kPicture;
    if (v[12] == 2) return kSound;
    if (v[12] == 3) return kData;
  }
  if (std::memcmp(v, other, 16) == 0) return kOtherData;
  if (std::memcmp(v, legacyPicture, 16) == 0) return kLegacyPicture;
  if (std::memcmp(v, legacySound, 16) == 0) return kLegacySound;
  return kNone;
}

std::string Fix(std::string p)
{
  std::vector<char> buf(p.begin(), p.end());
  buf.push_back(0);
  kvOSFixSeparators(buf.data());
  return buf.data();
}

struct Walk {
  MxfParseState& s;
  bool aaf;
  bool rerooted = false;
  std::string joined(const std::string& url) const { return s.m_folder + url; }
  std::string aafForm(const std::string& url) const
  {
    bool absolute = (url.size() > 1 && url[1] == ':') || (!url.empty() && (url[0] == '/' || url[0] == '\\'));
    return absolute ? url : joined(url);
  }
  // The folder of the opened file with the path's name, when the path
  // names no file (and for every later path once that happened).
  std::string reroot(const std::string& path)
  {
    struct stat st {};
    if (!rerooted && stat(path.c_str(), &st) == 0) return path;
    rerooted = true;
    size_t slash = path.find_last_of('/');
    return s.m_folder + (slash == std::string::npos ? path : path.substr(slash + 1));
  }
  void setAudio(size_t a, const std::string& p)
  {
    if (a >= static_cast<size_t>(MxfParseState::kAudioNameSlots)) return;  // bounded by the slots
    if (s.m_audioFileNames.size() <= a) s.m_audioFileNames.resize(a + 1);
    s.m_audioFileNames[a] = p;
  }
};

int32_t TrackWalk(MxfParseState& s, const PartitionPtr& partition, bool aaf)
{
  if (aaf) ErrOut("\nFoundAAF(%s)\n", s.m_openPath.c_str());
  if (!partition || partition->ReadMetadata() == 0) return 0;
  Walk w{s, aaf};
  std::vector<int32_t> trackIds;
  size_t a = 0;
  int32_t count = 0;
  std::string url;
  // An AAF clip's pictures are its first picture track's; a later one (a
  // proxy of the same pictures) does not take their place.
  bool pictureTaken = false;
  for (const auto& set : partition->AllMetadata()) {
    if (s.Aborted()) break;
    if (!set->IsA("SourcePackage")) continue;
    auto tracks = set->Child("Tracks");
    if (aaf && tracks && tracks->Children().size() == 1) {
      auto uid = set->Child("PackageUID");
      if (uid && uid->Size() >= 32) {
        std::array<uint8_t, 16> id{};
        std::memcpy(id.data(), uid->GetData().data() + 16, 16);
        s.m_sourcePackageIds.push_back(id);
      }
    }
    // In an AAF file each package names its own file: one without a
    // locator (the tape's) names none, and must not take the last one's.
    if (aaf) url.clear();
    if (auto desc = set->Child("Descriptor") ? set->Child("Descriptor")->GetLink() : nullptr)
      if (auto locs = desc->Child("Locators"))
        for (const auto& ref : locs->Children())
          if (auto loc = ref->GetLink())
            if (loc->Child("URLString")) url = loc->GetString("URLString", "");
    if (!tracks || (aaf && url.empty())) continue;
    for (const auto& ref : tracks->Children()) {
      auto track = ref->GetLink();
      if (!track) continue;
      int32_t trackId = static_cast<int32_t>(track->GetUInt("TrackID", 0));
      auto seqRef = track->Child("Sequence");
      auto seq = seqRef ? seqRef->GetLink() : nullptr;
      auto def = seq ? seq->Child("DataDefinition") : nullptr;
      if (!def) continue;
      switch (Classify(def->GetData())) {
      case kPicture:
        s.m_openPath = Fix(aaf ? w.aafForm(url) : w.joined(url));
        if (aaf) ErrOut("\tVideoTT: %s\n", s.m_openPath.c_str());
        s.m_videoTrackFile = 1;
        break;
      case kSound:
        w.setAudio(a, Fix(aaf ? w.aafForm(url) : w.joined(url)));
        if (aaf) {
          ErrOut("\tAudioTT: %s\n", url.c_str());
          trackIds.push_back(trackId);
        }
        ++a;
        ++count;
        break;
      case kData:
        s.m_sideDataPath = w.reroot(Fix(aaf ? w.aafForm(url) : w.joined(url)));
        if (aaf) ErrOut("\tVancTT : %s\n", url.c_str());
        ++count;
        break;
      case kOtherData:
        if (aaf) {
          s.m_sideDataPath = Fix(w.aafForm(url));
          ErrOut("\tDataTT : %s\n", url.c_str());
        }
        ++count;
        break;
      case kLegacyPicture:
        if (!(aaf && pictureTaken)) s.m_openPath = w.reroot(Fix(url));
        pictureTaken = true;
        if (aaf) ErrOut("\tVideoA : %s\n", url.c_str());
        ++count;
        break;
      case kLegacySound:
        if (aaf) trackIds.push_back(trackId);
        w.setAudio(a, w.reroot(Fix(url)));
        if (aaf) ErrOut("\tAudioA : %s\n", url.c_str());
        ++a;
        ++count;
        break;
      case kNone:
        break;
      }
    }
  }
  if (aaf) {
    SortAudioFileNames(s, trackIds.data(), static_cast<int>(std::min(trackIds.size(), a)));
    ErrOut("Total Tracks: %d\n", count);
  }
  return count;
}

int32_t PartitionPass(MxfParseState& s, bool aaf)
{
  static const char* const kOp1b[] = {"[060e2b34.0401.0101.0d010201.01020300]", "[060e2b34.0401.0101.0d010201.01020b00]",
                                      "[060e2b34.0401.0101.0d010201.01020f00]"};
  static const char* const kAtom[] = {"[060e2b34.0401.0102.0d010201.10020000]", "[060e2b34.0401.0103.0e040201.10000000]"};
  auto file = MxfOpenWithPartitions(s);
  if (!file) return -1;
  bool headerOnly = false;
  for (const auto& kv : file->FileRIP()) {
    if (s.Aborted()) break;
    if (file->Seek(kv.first) != 0) continue;
    auto p = file->ReadPartition();
    if (!p) continue;
    s.m_headerByteCount = p->GetUInt("HeaderByteCount");
    std::string op = MxfUlText(p->Child("OperationalPattern"), "");
    for (const char* l : kOp1b)
      if (op == l) s.m_op1b = 1;
    for (const char* l : kAtom)
      if (op == l) s.m_opAtom = 1;
    if (p->GetUInt("BodySID") == 0) headerOnly = true;
  }
  int32_t result = 0;
  if ((s.m_op1b || s.m_opAtom) && headerOnly && file->Seek(file->FileRIP().begin()->first) == 0)
    if (auto first = file->ReadPartition()) result = TrackWalk(s, first, aaf);
  file->Close();
  s.m_mxfOpen = false;
  return result;
}

}  // namespace

int32_t MxfScanAafTracks(MxfParseState& s, PartitionPtr partition) { return TrackWalk(s, partition, true); }
int32_t MxfScanAs02Tracks(MxfParseState& s, PartitionPtr partition) { return TrackWalk(s, partition, false); }

int32_t MxfScanAafFile(MxfParseState& s)
{
  try {
    return PartitionPass(s, true);
  } catch (const std::exception&) {
    s.m_mxfOpen = false;
    return 0;
  }
}

int32_t MxfScanAs02Bundle(MxfParseState& s) { return PartitionPass(s, false); }
