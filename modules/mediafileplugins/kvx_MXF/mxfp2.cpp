// P2 card clips: the essence files of a clip lie in the card's VIDEO (or
// AVCLIP) and AUDIO folders and its clip file, an XML document "P2Main",
// in the CLIP folder. A shot longer than one clip continues in further
// clips named by the clip files; the object plays them as one clip.
#include "kvMXFClass.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include "kvmem.h"
#include "kvresult.h"
#include "mxfanc.h"
#include "mxfinternal.h"
#include "mxfp2clip.h"

using namespace mxfplug;

namespace {

constexpr uint64_t kMaxClipLength = 0x7FFFFFFFu;
constexpr long kMaxClipFileBytes = 1 << 20;   // clip files are a few kilobytes
constexpr size_t kMaxClipFiles = 4096;        // clip files of one card looked at
constexpr uint64_t kMaxScanBytes = 64u << 20;  // and the bytes read of them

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

// Reads a clip file; false, with a log line naming the file unless quiet,
// when it cannot be read, is too large, is not XML or is no clip file.
bool LoadClipFile(const std::string& path, MxfP2ClipFile* clip, bool quiet = false)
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
  std::string why = "too large";
  if (!tooLong && MxfReadP2ClipFile(text.data(), text.size(), clip, &why)) return true;
  if (!quiet) {
    std::string t = "P2 clip file " + path + " is " + why;
    Warn(t.c_str());
  }
  return false;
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

  m_segArgs = SideOpenArgs{access, shareMode, security, creation, flagsAndAttributes, fileType};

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
    uint64_t budget = kMaxScanBytes;
    for (const std::string& n : files) {
      std::string p;
      if (!ResolveSegmentPath(clipFolder, n, &p)) continue;
      struct stat st {};
      if (stat(p.c_str(), &st) != 0 || st.st_size > kMaxClipFileBytes) continue;
      if (uint64_t(st.st_size) > budget) break;
      budget -= uint64_t(st.st_size);
      MxfP2ClipFile c;
      if (!LoadClipFile(p, &c, true)) continue;
      const std::string fileBase = n.substr(0, n.size() - 4);
      if (!c.globalClipId.empty()) identities.push_back({c.globalClipId, fileBase});
      if (strcasecmp(fileBase.c_str(), base.c_str()) == 0) ownTexts = c.ownTexts;
    }
  }
  // The clip a "Top" or "Next" element names, by identity in the AVC
  // layout, else by clip name: its base name, "" for none.
  auto named = [&](const std::string& clipName, const std::string& id) -> std::string {
    if (avc && !id.empty()) {
      for (const ClipIdentity& c : identities)
        if (c.id == id) return c.base;
      return std::string();
    }
    return clipName;
  };
  // Essence and clip file of a named clip, both present and inside the card.
  auto filesOf = [&](const std::string& clip, std::string* essence, std::string* xml) {
    return ResolveSegmentPath(videoFolder, clip + ext, essence) && ResolveSegmentPath(clipFolder, clip + ".xml", xml);
  };

  MxfP2ClipFile clip;
  if (!LoadClipFile(clipPath, &clip)) return kOpenFailed;
  char realGiven[PATH_MAX];
  if (!realpath(path.c_str(), realGiven)) return kOpenFailed;
  std::string essencePath = realGiven;
  if (clip.topNameEmpty) return kOpenFailed;
  const bool shot = clip.hasTop && (!clip.topName.empty() || (avc && !clip.topId.empty()));
  if (shot) {
    std::string first = named(clip.topName, clip.topId);
    std::string e, x;
    if (first.empty() || !filesOf(first, &e, &x)) return kOpenFailed;
    if (x != clipPath) {
      if (!LoadClipFile(x, &clip)) return kOpenFailed;
      clipPath = x;
    }
    essencePath = e;
  }

  uint64_t frames = 0, samples = 0;
  for (;;) {
    if (shot && (!clip.hasDuration || !clip.hasOffsetInShot || !clip.hasConnection)) break;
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
    // frames beyond it would belong to no segment that can read them.
    if (shot) s.firstFrame = uint32_t(std::min<uint64_t>(clip.offsetInShot, kMaxClipLength));
    uint64_t count = clip.hasDuration ? clip.duration : uint64_t(v.length);
    if (video && v.length && count > v.length) count = v.length;
    if (uint64_t(s.firstFrame) + count > kMaxClipLength || samples + a.length > kMaxClipLength) {
      Warn("P2 clip is longer than can be addressed: the clip ends before this file");
      mfClose(&h);
      break;
    }
    s.frameCount = uint32_t(count);
    if (shot) frames = uint64_t(s.firstFrame) + count;
    else frames += count;
    s.tcType = clip.tcType;
    if (clip.hasStartTimecode) s.startTimecode = clip.startTimecode;
    if (clip.hasUserBits) s.userBits = clip.userBits;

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
      for (const auto& t : clip.texts) SetHostInfoText(t.first, t.second.c_str());
      if (!clip.longitude.empty() || !clip.latitude.empty()) {
        int32_t value = 0;
        m_hemisphere = (clip.longitude[0] == 'E' ? 1 : 0) + (clip.latitude[0] == 'N' ? 2 : 0);
        if (MxfP2Coordinate(clip.longitude.c_str(), &value)) m_longitude = value;
        if (MxfP2Coordinate(clip.latitude.c_str(), &value)) m_latitude = value;
      }
    }
    // The clip file's device metadata goes into the information record too.
    ReadDeviceMetadataSidecar(clipPath.c_str(), &this->CAMediaFile::m_info);

    if (!shot) break;
    std::string next = named(clip.nextName, clip.nextId);
    std::string e, x;
    if (next.empty() || !filesOf(next, &e, &x)) break;
    if (std::find(m_segPaths.begin(), m_segPaths.end(), e) != m_segPaths.end()) {
      std::string t = "P2 clip " + next + " is named twice in one shot: the shot ends before it";
      Warn(t.c_str());
      break;
    }
    if (!LoadClipFile(x, &clip)) break;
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
