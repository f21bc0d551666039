// P2 card clips: the essence files of a clip lie in the card's VIDEO (or
// AVCLIP) and AUDIO folders and its clip file, an XML document "P2Main",
// in the CLIP folder. A shot longer than one clip continues in further
// clips named by the clip files; the object plays them as one clip.
#include "kvMXFClass.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <tinyxml2.h>

#include "kvmem.h"
#include "kvresult.h"
#include "mxfinternal.h"
#include "tcconv.h"

using namespace mxfplug;
using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// The camera-clip metadata reader: when it is linked in, the clip file's
// device metadata goes into the information record too.
int32_t ReadDeviceMetadataSidecar(const char* path, XJQINFO* info) __attribute__((weak));

namespace {

constexpr uint64_t kMaxClipLength = 0x7FFFFFFFu;
constexpr long kMaxClipFileBytes = 4 << 20;   // clip files are a few kilobytes
constexpr size_t kMaxClipFiles = 4096;        // clip files of one card looked at
constexpr size_t kMaxIdentity = 64;

struct ClipIdentity {
  std::string id;    // "GlobalClipID"
  std::string base;  // base name of its clip file
};

bool IsDir(const std::string& p)
{
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EndsWithNoCase(const std::string& s, const char* tail)
{
  size_t n = std::strlen(tail);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

const XMLElement* Child(const XMLElement* e, std::initializer_list<const char*> path)
{
  for (const char* name : path) {
    if (!e) return nullptr;
    e = e->FirstChildElement(name);
  }
  return e;
}

// Text of an element, null when it is missing or empty.
const char* Text(const XMLElement* e)
{
  const char* t = e ? e->GetText() : nullptr;
  return t && *t ? t : nullptr;
}

// Loads a clip file; false, with a log line naming the file, when it cannot
// be read, is not XML or has no "P2Main"/"ClipContent".
bool LoadClipFile(const std::string& path, XMLDocument* doc, bool quiet = false)
{
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string text;
  char buf[16384];
  size_t n;
  bool tooLong = false;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, n);
    if (text.size() > size_t(kMaxClipFileBytes)) {
      tooLong = true;
      break;
    }
  }
  std::fclose(f);
  std::string why;
  if (tooLong) {
    why = "too large";
  } else if (doc->Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
    why = std::string("not XML: ") + (doc->ErrorStr() ? doc->ErrorStr() : "");
  } else if (!Child(doc->FirstChildElement("P2Main"), {"ClipContent"})) {
    why = "no P2Main/ClipContent";
  }
  if (why.empty()) return true;
  if (!quiet) {
    std::string t = "P2 clip file " + path + " is " + why;
    Warn(t.c_str());
  }
  return false;
}

const XMLElement* Main(const XMLDocument& doc) { return doc.FirstChildElement("P2Main"); }
const XMLElement* Content(const XMLDocument& doc) { return Child(Main(doc), {"ClipContent"}); }

// Timecode type of a "FrameRate" element.
uint32_t TypeOfFrameRate(const XMLElement* rate)
{
  const char* t = Text(rate);
  if (!t) return 4;
  std::string r = t;
  for (const char* s : {"59.94", "59.94i", "59.97", "60", "60i", "29.97", "59.97i", "30", "30i", "30p"})
    if (r == s) {
      const char* drop = rate->Attribute("DropFrameFlag");
      return drop && std::strcmp(drop, "true") != 0 ? 2 : 4;
    }
  for (const char* s : {"50", "50i", "25", "25p"})
    if (r == s) return 8;
  if (r == "23.98" || r == "23.98p") return 128;
  if (r == "24" || r == "24p") return 1;
  return 4;
}

// "E139.6917" -> 1396917000: the number after the hemisphere letter in
// units of 10^-7 degree; false for text that is no coordinate.
bool Coordinate(const char* t, int32_t* out)
{
  if (!t || !t[0] || !t[1]) return false;
  char* end = nullptr;
  double v = std::strtod(t + 1, &end);
  if (end == t + 1 || !std::isfinite(v)) return false;
  double scaled = v * 10000000.0;
  if (scaled >= 2147483647.0 || scaled <= -2147483648.0) return false;
  *out = int32_t(scaled);
  return true;
}

}  // namespace

void CMFMXF::SetHostInfoText(int id, const char* text)
{
  if (!text || id < 0 || id >= XJQINFO_TEXT_COUNT) return;
  size_t n = std::strlen(text);
  char* copy = static_cast<char*>(KVAlloc(n + 2));
  if (!copy) return;
  std::memcpy(copy, text, n + 1);
  KVFree(CAMediaFile::m_info.text[id]);
  CAMediaFile::m_info.text[id] = copy;
}

namespace {

// Clip metadata of a clip file into the object's information texts.
struct ClipTexts {
  int id;
  std::initializer_list<const char*> path;
};

}  // namespace

uint32_t CMFMXF::P2OpenClip(const char* name, uint32_t access, uint32_t shareMode, void* security,
                            uint32_t creation, uint32_t flagsAndAttributes, uint32_t fileType)
{
  if (!name || !*name) return kOpenFailed;
  std::string path = name;
  std::replace(path.begin(), path.end(), '\\', '/');
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return kOpenFailed;
  std::string folder = path.substr(0, slash);
  const std::string file = path.substr(slash + 1);
  size_t dot = file.find_last_of('.');
  const std::string base = dot == std::string::npos ? file : file.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : file.substr(dot);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.size() < 6) return kOpenFailed;
  const bool avc = EndsWithNoCase(folder, "/AVCLIP");
  if (!avc && !EndsWithNoCase(folder, "/VIDEO")) return kOpenFailed;
  const std::string videoFolder = folder;
  const std::string root = folder.substr(0, folder.find_last_of('/'));
  if (root.empty()) return kOpenFailed;

  m_segAccess = access;
  m_segShare = shareMode;
  m_segSecurity = security;
  m_segCreation = creation;
  m_segFlags = flagsAndAttributes;
  m_segFileType = fileType;

  const std::string clipName = FindEntryNoCase(root, "CLIP");
  if (clipName.empty() || !IsDir(root + "/" + clipName)) {
    const std::string infName = FindEntryNoCase(root, "CLIPINF");
    if (infName.empty() || !IsDir(root + "/" + infName)) return kOpenFailed;
    // A card without clip files: the file alone is the clip.
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real)) return kOpenFailed;
    MFFILE* h = OpenSegmentFile(real);
    if (!h) {
      m_segPaths.clear();
      return kOpenFailed;
    }
    Segment s;
    s.handle = h;
    TakeSegmentRecords(h);
    s.frameCount = m_videoMask ? m_vidInfo.length : 0;
    s.sampleCount = m_audioMask ? m_audInfo.length : 0;
    m_segments.push_back(s);
    m_segmented = 1;
    return 0;
  }
  const std::string clipFolder = root + "/" + clipName;

  std::string clipPath;
  if (!ResolveSegmentPath(clipFolder, base + ".xml", &clipPath)) return kOpenFailed;

  // The AVC layout names clips by their global identities.
  std::vector<ClipIdentity> identities;
  // Codec, gamma and gamut of the clip's own file, taken with the first
  // segment's records.
  static const int kOwnIds[3] = {51, 49, 50};
  std::vector<std::pair<int, std::string>> ownTexts;
  if (avc) {
    DIR* d = opendir(clipFolder.c_str());
    std::vector<std::string> files;
    if (d) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (EndsWithNoCase(n, ".xml") && n.size() > 4) files.push_back(n);
        if (files.size() >= kMaxClipFiles) break;
      }
      closedir(d);
    }
    std::sort(files.begin(), files.end());
    for (const std::string& n : files) {
      std::string p;
      if (!ResolveSegmentPath(clipFolder, n, &p)) continue;
      XMLDocument doc;
      if (!LoadClipFile(p, &doc, true)) continue;
      const char* id = Text(Child(Content(doc), {"GlobalClipID"}));
      const std::string fileBase = n.substr(0, n.size() - 4);
      if (id) identities.push_back({std::string(id).substr(0, kMaxIdentity), fileBase});
      if (strcasecmp(fileBase.c_str(), base.c_str()) == 0) {
        const XMLElement* cam = Child(Main(doc), {"UserArea", "AcquisitionMetadata", "CameraUnitMetadata"});
        const char* texts[3] = {Text(Child(Content(doc), {"EssenceList", "Video", "Codec"})),
                                Text(Child(cam, {"Gamma", "CaptureGamma"})), Text(Child(cam, {"Gamut", "CaptureGamut"}))};
        for (int k = 0; k < 3; ++k)
          if (texts[k]) ownTexts.emplace_back(kOwnIds[k], texts[k]);
      }
    }
  }
  // The clip a "Top" or "Next" element names: its base name, "" for none.
  auto named = [&](const XMLElement* e) -> std::string {
    if (!e) return std::string();
    if (avc) {
      const char* id = Text(e->FirstChildElement("GlobalClipID"));
      if (id) {
        std::string want = std::string(id).substr(0, kMaxIdentity);
        for (const ClipIdentity& c : identities)
          if (c.id == want) return c.base;
        return std::string();
      }
    }
    const char* n = Text(e->FirstChildElement("ClipName"));
    return n ? std::string(n) : std::string();
  };
  // Essence and clip file of a named clip, both present and inside the card.
  auto filesOf = [&](const std::string& clip, std::string* essence, std::string* xml) {
    return ResolveSegmentPath(videoFolder, clip + ext, essence) && ResolveSegmentPath(clipFolder, clip + ".xml", xml);
  };

  XMLDocument doc;
  if (!LoadClipFile(clipPath, &doc)) return kOpenFailed;
  char realGiven[PATH_MAX];
  if (!realpath(path.c_str(), realGiven)) return kOpenFailed;
  std::string essencePath = realGiven;
  const XMLElement* top = Child(Content(doc), {"Relation", "Connection", "Top"});
  const bool shot = top && (top->FirstChildElement("ClipName") || (avc && top->FirstChildElement("GlobalClipID")));
  if (shot) {
    if (top->FirstChildElement("ClipName") && !Text(top->FirstChildElement("ClipName"))) return kOpenFailed;
    std::string first = named(top);
    std::string e, x;
    if (first.empty() || !filesOf(first, &e, &x)) return kOpenFailed;
    if (x != clipPath) {
      doc.Clear();
      if (!LoadClipFile(x, &doc)) return kOpenFailed;
      clipPath = x;
    }
    essencePath = e;
  }

  static const ClipTexts kTexts[] = {
      {82, {"GlobalClipID"}},
      {33, {"ClipMetadata", "UserClipName"}},
      {18, {"ClipMetadata", "DataSource"}},
      {26, {"ClipMetadata", "Access", "Creator"}},
      {28, {"ClipMetadata", "Access", "CreationDate"}},
      {28, {"ClipMetadata", "Access", "LastUpdateDate"}},
      {59, {"ClipMetadata", "Device", "Manufacturer"}},
      {64, {"ClipMetadata", "Device", "SerialNo."}},
      {63, {"ClipMetadata", "Device", "ModelName"}},
      {16, {"ClipMetadata", "Shoot", "Shooter"}},
      {15, {"ClipMetadata", "Shoot", "Location", "PlaceName"}},
      {56, {"ClipMetadata", "Shoot", "Location", "Longitude"}},
      {57, {"ClipMetadata", "Shoot", "Location", "Latitude"}},
      {65, {"ClipMetadata", "Scenario", "ProgramName"}},
      {71, {"ClipMetadata", "Scenario", "SceneNo."}},
      {67, {"ClipMetadata", "Scenario", "TakeNo."}},
  };

  uint64_t frames = 0, samples = 0;
  for (;;) {
    const XMLElement* content = Content(doc);
    const XMLElement* relation = Child(content, {"Relation"});
    const char* duration = Text(Child(content, {"Duration"}));
    const char* offset = Text(Child(relation, {"OffsetInShot"}));
    if (shot && (!duration || !offset || !Child(relation, {"Connection"}))) break;
    MFFILE* h = OpenSegmentFile(essencePath);
    if (!h) break;
    const bool first = m_segments.empty();
    Segment s;
    s.handle = h;
    s.firstFrame = uint32_t(frames);
    s.firstSample = uint32_t(samples);
    if (first) TakeSegmentRecords(h);
    uint32_t video = 0, audio = 0;
    mfChannels(&h, &video, &audio, nullptr);
    XJQVIDEO v{};
    if (video) mfGetFileInfo(&h, video, nullptr, &v, nullptr, nullptr);
    XJQAUDIO a{};
    if (audio) mfGetFileInfo(&h, 3, nullptr, nullptr, &a, nullptr);
    // The clip file's duration, but never more frames than the file holds:
    // frames beyond it belong to no segment.
    if (shot) s.firstFrame = uint32_t(std::min<uint64_t>(std::strtoull(offset, nullptr, 10), kMaxClipLength));
    uint64_t count = duration ? std::strtoull(duration, nullptr, 10) : uint64_t(v.length);
    if (video && v.length && count > v.length) count = v.length;
    if (uint64_t(s.firstFrame) + count > kMaxClipLength || samples + a.length > kMaxClipLength) {
      Warn("P2 clip is longer than can be addressed: the clip ends before this file");
      mfClose(&h);
      break;
    }
    s.frameCount = uint32_t(count);
    if (shot) frames = uint64_t(s.firstFrame) + count;
    else frames += count;

    const XMLElement* vid = Child(content, {"EssenceList", "Video"});
    s.tcType = TypeOfFrameRate(Child(vid, {"FrameRate"}));
    uint32_t tc = 0;
    if (const char* t = Text(Child(vid, {"StartTimecode"})))
      if (tcconvTextToFrames(t, s.tcType | 0x30100u, &tc) != TCCONV_ERROR) s.startTimecode = tc;
    uint32_t ub = 0;
    if (const char* t = Text(Child(vid, {"StartBinaryGroup"})))
      if (tcconvTextToUserBits(t, 0x20100u, &ub) != TCCONV_ERROR) s.userBits = ub;

    if (!first) {
      m_sysInfo.totalFrames += s.frameCount;
      m_vidInfo.length += s.frameCount;
      m_sysInfo.length += s.frameCount;
    }
    s.sampleCount = audio ? a.length : 0;
    samples += s.sampleCount;
    m_segments.push_back(s);

    if (first) {
      m_segTimecode = 1;
      m_timecodeFound = 1;
      MxfParseState::m_tcType[0] = MxfParseState::m_tcType[1] = MxfParseState::m_tcType[2] = s.tcType;
      CAMediaFile::m_tcType = CAMediaFile::m_ltcTcType = CAMediaFile::m_vitcTcType = int32_t(s.tcType);
      // The numbers of the information record answer the same.
      XJQINFO& info = CAMediaFile::m_info;
      for (int id : {XJQID_TIMECODE_TYPE, XJQID_LTC_TIMECODE_TYPE, XJQID_VITC_TIMECODE_TYPE})
        xjqInfoSetNumber(&info, id, int32_t(s.tcType));
      if (s.startTimecode != 0 && s.startTimecode != 0xFFFFFFFFu) {
        m_startTimecode[0] = m_startTimecode[1] = s.startTimecode;
        m_startTC = m_startTC2 = int32_t(s.startTimecode);
        xjqInfoSetNumber(&info, XJQID_TIMECODE, m_startTC);
        xjqInfoSetNumber(&info, XJQID_VITC_TIMECODE, m_startTC2);
      }
      if (s.userBits != 0 && s.userBits != 0xFFFFFFFFu) {
        m_segUserBits = m_userBits = m_userBits2 = s.userBits;
        xjqInfoSetNumber(&info, XJQID_USERBITS, int32_t(s.userBits));
        xjqInfoSetNumber(&info, XJQID_VITC_USERBITS, int32_t(s.userBits));
      }
      for (const auto& t : ownTexts) SetHostInfoText(t.first, t.second.c_str());
      for (const ClipTexts& t : kTexts) SetHostInfoText(t.id, Text(Child(content, t.path)));
      const char* lon = Text(Child(content, {"ClipMetadata", "Shoot", "Location", "Longitude"}));
      const char* lat = Text(Child(content, {"ClipMetadata", "Shoot", "Location", "Latitude"}));
      if (lon || lat) {
        int32_t hemisphere = 0, value = 0;
        if (lon && lon[0] == 'E') hemisphere += 1;
        if (lat && lat[0] == 'N') hemisphere += 2;
        m_hemisphere = hemisphere;
        if (Coordinate(lon, &value)) m_longitude = value;
        if (Coordinate(lat, &value)) m_latitude = value;
      }
    }
    if (ReadDeviceMetadataSidecar) ReadDeviceMetadataSidecar(clipPath.c_str(), &this->CAMediaFile::m_info);

    if (!shot) break;
    std::string next = named(Child(relation, {"Connection", "Next"}));
    std::string e, x;
    if (next.empty() || !filesOf(next, &e, &x)) break;
    if (std::find(m_segPaths.begin(), m_segPaths.end(), e) != m_segPaths.end()) {
      std::string t = "P2 clip " + next + " is named twice in one shot: the shot ends before it";
      Warn(t.c_str());
      break;
    }
    doc.Clear();
    if (!LoadClipFile(x, &doc)) break;
    clipPath = x;
    essencePath = e;
  }
  if (m_segments.empty()) {
    m_segPaths.clear();
    return kOpenFailed;
  }
  if (shot) m_sysInfo.totalFrames = m_vidInfo.length = m_sysInfo.length = uint32_t(frames);
  m_audInfo.length = uint32_t(samples);
  m_segmented = 1;
  return 0;
}
